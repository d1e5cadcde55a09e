// Writes a large assembly source for the benchmark: the mix of a real program, with the same
// statements spelled either for korven or for the peers (NASM and YASM, or fasm), so that all of
// them assemble an equivalent file side by side.
//
//   bench_gen [--syntax korven|nasm|fasm] [--stats] STATEMENTS [OUTPUT]
//
// The same count always gives the same bytes: every choice comes from one fixed-seed generator,
// and every syntax makes exactly the same draws, so the three files describe one program.
// STATEMENTS counts korven statements (labels, instructions, prefixes, directives).
//
// The program is a run of routines. A routine is a label, blocks of instructions that each start
// at a label, an exit label and RET, followed by some data. Jumps only reach the labels of the
// block they stand in and its two neighbours, and the generator keeps a block short enough that
// every short jump lands within -128..127 bytes; it checks each one against the exact korven
// layout it tracks. Every 56 KiB or so of code a new ORG 0100 starts a fresh 64 KiB segment,
// and no reference crosses a segment, so no address ever wraps. The peers get the same segments
// as sections (NASM: vstart=0x100) or as a new org (fasm).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class Syntax { kKorven, kNasm, kFasm };

// splitmix64: small, fast, and the same sequence on every platform and library.
class Random {
 public:
  uint32_t below(uint32_t n) { return uint32_t((uint64_t(next() >> 32) * n) >> 32); }
  bool percent(uint32_t p) { return below(100) < p; }
  uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }

 private:
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_ = 0x6B6F7276656E0001ull;
};

// clang-format off
constexpr const char* kWordRegs[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
constexpr const char* kByteRegs[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
constexpr const char* kSegRegs[]  = {"ES", "CS", "SS", "DS"};
// The two-operand family, weighted roughly as a real program uses it: MOV far ahead of the rest.
constexpr const char* kFamily[]   = {"MOV", "MOV", "MOV", "MOV", "MOV", "MOV", "ADD", "ADD", "ADD",
                                     "CMP", "CMP", "CMP", "SUB", "SUB", "AND", "OR",  "XOR", "XOR",
                                     "TEST", "ADC", "SBB", "XCHG"};
constexpr const char* kShifts[]   = {"SHL", "SHL", "SHR", "SHR", "SAR", "SAL", "ROL", "ROR", "RCL",
                                     "RCR"};
constexpr const char* kUnary[]    = {"NEG", "NOT", "MUL", "IMUL", "DIV", "IDIV"};
constexpr const char* kCondJumps[] = {"JA", "JAE", "JB", "JBE", "JC", "JE", "JG", "JGE", "JL",
                                      "JLE", "JNA", "JNAE", "JNB", "JNBE", "JNC", "JNE", "JNG",
                                      "JNGE", "JNL", "JNLE", "JNO", "JNP", "JNS", "JNZ", "JO",
                                      "JP", "JPE", "JPO", "JS", "JZ", "JE", "JNE", "JZ", "JNZ",
                                      "JC", "JNC", "JB", "JAE"};
constexpr const char* kLoops[]    = {"LOOP", "LOOP", "LOOP", "LOOPE", "LOOPNE", "LOOPNZ", "LOOPZ"};
// Instructions without operands that real code uses outside the string group.
constexpr const char* kPlain[]    = {"CLC", "STC", "CLD", "STD", "CLI", "STI", "CBW", "CWD", "NOP",
                                     "PUSHF", "POPF", "LAHF", "SAHF", "CMC", "XLAT"};
constexpr const char* kStrings[]  = {"MOVSB", "MOVSW", "STOSB", "STOSW", "LODSB", "LODSW", "SCASB",
                                     "CMPSB"};
constexpr const char* kWords[]    = {"next", "loop", "count", "save", "restore", "buffer", "flag",
                                     "pointer", "char", "line", "end", "done", "skip", "again",
                                     "table", "index", "low", "high", "byte", "word", "carry",
                                     "zero", "the", "of", "to", "read", "write", "check", "set"};
constexpr const char* kTexts[]    = {"Press any key$", "File not found, sorry$", "Ok",
                                     "Disk full$", "KORVEN demo, v0.1", "Error: bad input$",
                                     "Hello, world$", "Done.", "Insert disk in drive A:", "Y/N?"};
// clang-format on

struct Memory {
  int base = -1;   // BX or BP
  int index = -1;  // SI or DI
  bool has_disp = false;
  uint16_t disp = 0;
  std::string var;  // a name defined earlier in the segment
  uint16_t var_address = 0;
  int segment = -1;  // ES: CS: SS: DS: written before the instruction
};

struct Pending {
  std::string label;
  uint16_t from;  // address after the jump
};

class Generator {
 public:
  Generator(Syntax syntax, std::FILE* out) : syntax_(syntax), out_(out) {}

  void run(uint64_t statements) {
    left_ = statements;
    if (syntax_ == Syntax::kNasm) write("bits 16\n");
    if (syntax_ == Syntax::kFasm) write("use16\n");
    comment_line("generated benchmark source: " + std::to_string(statements) + " statements");
    blank();
    start_segment();
    while (left_ > 0) {
      // A routine needs its label, one statement, its exit label and RET.
      if (left_ < 4) {
        statement(1);
        bytes(1);
        instr("NOP", {});
        continue;
      }
      if (segment_size_ > 0xE000) start_segment();
      routine();
    }
    flush();
  }

  uint64_t emitted() const { return emitted_; }
  uint64_t instructions() const { return instructions_; }
  uint64_t labels() const { return labels_; }
  uint64_t data() const { return data_; }
  uint64_t image_bytes() const { return image_bytes_; }
  uint64_t lines() const { return lines_; }
  int segments() const { return segments_; }

 private:
  // ---- output ----

  void write(std::string_view s) {
    buf_.append(s);
    if (buf_.size() >= (1u << 20)) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), out_) != buf_.size()) {
      std::perror("bench_gen: write");
      std::exit(1);
    }
    buf_.clear();
  }
  void end_line() {
    write("\n");
    ++lines_;
  }

  bool korven() const { return syntax_ == Syntax::kKorven; }

  // A word as the routine's style writes it: korven folds case, the peers get lower case.
  std::string word(std::string_view w) const {
    std::string s(w);
    if (!korven() || lower_)
      for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  }
  // Names keep one spelling for the peers, whose symbols are case-sensitive.
  std::string name(const std::string& n) const { return korven() ? word(n) : n; }

  // korven's numbers are hexadecimal and begin with the digit 0. A data value keeps its case
  // (the scanner does not fold it), so it is always written with upper-case digits.
  std::string number(uint32_t v, bool data_value = false) const {
    char b[16];
    if (korven()) {
      std::snprintf(b, sizeof b, "0%X", v);
      return data_value ? std::string(b) : word(b);
    }
    std::snprintf(b, sizeof b, "0x%x", v);
    return b;
  }

  void blank() { end_line(); }
  void comment_line(const std::string& text) {
    write("; ");
    write(text);
    end_line();
  }
  std::string phrase() {
    std::string s = kWords[rng_.below(std::size(kWords))];
    int n = int(rng_.between(1, 5));
    for (int k = 0; k < n; ++k) {
      s += ' ';
      s += kWords[rng_.below(std::size(kWords))];
    }
    return s;
  }

  // Counts statements against the requested total.
  void statement(int n) {
    left_ -= uint64_t(n);
    emitted_ += uint64_t(n);
  }

  // Starts a line of code at the routine's indentation; a label may stand before it.
  void begin_code() {
    if (!line_open_) {
      write(indent_);
      line_open_ = true;
    } else {
      write(" ");
    }
  }

  // Ends a line of code, sometimes with a comment, sometimes followed by blank or comment lines.
  void end_code() {
    uint32_t roll = rng_.below(1000);
    if (roll < 110) {
      write(rng_.percent(50) ? "\t; " : "  ; ");
      write(phrase());
    } else if (roll < 120 && korven()) {
      // A comment written against the last operand ends it.
      write(";");
      write(phrase());
    } else if (roll < 120) {
      write(" ; ");
      write(phrase());
    }
    end_line();
    line_open_ = false;
    uint32_t after = rng_.below(100);
    if (after < 3) {
      blank();
    } else if (after < 6) {
      write(indent_);
      comment_line(phrase());
    }
  }

  // Writes one instruction; the caller has counted its statements and bytes.
  void instr(std::string_view mnemonic, const std::vector<std::string>& operands) {
    begin_code();
    write(word(mnemonic));
    for (size_t k = 0; k < operands.size(); ++k) {
      if (k == 0) {
        write(korven() && tab_operands_ ? "\t" : " ");
      } else {
        write(korven() && tight_commas_ ? "," : ", ");
      }
      write(operands[k]);
    }
    end_code();
    ++instructions_;
  }

  void label(const std::string& l, bool alone) {
    if (line_open_) end_code();
    write(name(l));
    write(":");
    ++labels_;
    statement(1);
    if (alone || rng_.percent(75)) {
      end_line();
    } else {
      // the next instruction goes on the same line
      line_open_ = true;
      write(korven() ? "\t" : " ");
    }
    defined(l);
  }

  // ---- the korven layout ----

  void bytes(uint32_t n) {
    address_ = uint16_t(address_ + n);
    segment_size_ += n;
    image_bytes_ += n;
    block_bytes_ += n;
  }

  // A jump to a label defined further down is checked when the label is met.
  void defined(const std::string& l) {
    for (size_t k = 0; k < pending_.size();) {
      if (pending_[k].label == l) {
        check_range(int(address_) - int(pending_[k].from), l);
        pending_[k] = pending_.back();
        pending_.pop_back();
      } else {
        ++k;
      }
    }
    routine_labels_.push_back({l, address_});
  }
  const uint16_t* find_label(const std::string& l) const {
    for (const auto& [n, a] : routine_labels_)
      if (n == l) return &a;
    return nullptr;
  }
  void check_range(int distance, const std::string& l) {
    if (distance < -128 || distance > 127) {
      std::fprintf(stderr, "bench_gen: internal error: jump to %s spans %d bytes\n", l.c_str(),
                   distance);
      std::exit(2);
    }
  }

  std::string memory_text(const Memory& m) const {
    std::string s = "[";
    if (!korven() && m.segment >= 0) s += word(kSegRegs[m.segment]) + ":";
    bool first = true;
    auto term = [&](const std::string& t) {
      if (!first) s += '+';
      s += t;
      first = false;
    };
    if (!m.var.empty() && m.base < 0 && m.index < 0) term(name(m.var));
    if (m.base >= 0) term(word(m.base == 0 ? "BX" : "BP"));
    if (m.index >= 0) term(word(m.index == 0 ? "SI" : "DI"));
    if (!m.var.empty() && (m.base >= 0 || m.index >= 0)) term(name(m.var));
    if (m.has_disp) term(number(m.disp));
    return s + "]";
  }

  // Displacement bytes korven writes for a memory operand.
  static uint32_t displacement_bytes(const Memory& m) {
    bool value = m.has_disp || !m.var.empty();
    uint16_t sum = uint16_t(m.disp + m.var_address);
    if (m.base < 0 && m.index < 0) return 2;                  // direct address
    if (!value) return (m.base == 1 && m.index < 0) ? 1 : 0;  // [BP] needs a zero byte
    return sum < 0x80 ? 1 : 2;
  }

  Memory memory() {
    Memory m;
    uint32_t kind = rng_.below(100);
    if (kind < 12 && !byte_vars_.empty()) {
      // a variable, alone or indexed by one register
      const auto& v = pick(rng_.percent(50) || word_vars_.empty() ? byte_vars_ : word_vars_);
      m.var = v.first;
      m.var_address = v.second;
      if (rng_.percent(40)) {
        if (rng_.percent(50)) {
          m.base = 0;
        } else {
          m.index = int(rng_.below(2));
        }
      } else if (rng_.percent(20)) {
        m.has_disp = true;
        m.disp = uint16_t(rng_.between(1, 8) * 2);
      }
    } else if (kind < 15) {
      m.has_disp = true;  // a fixed address, as for the BIOS data area
      m.disp = uint16_t(rng_.between(0x40, 0x4FF) * 2);
    } else {
      uint32_t regs = rng_.below(10);
      if (regs < 4) {
        m.base = int(rng_.below(2));
      } else if (regs < 6) {
        m.index = int(rng_.below(2));
      } else {
        m.base = int(rng_.below(2));
        m.index = int(rng_.below(2));
      }
      uint32_t d = rng_.below(10);
      if (d < 5 || (m.base == 1 && m.index < 0)) {
        m.has_disp = true;
        m.disp = uint16_t(d < 4 || rng_.percent(30) ? rng_.between(1, 0x7F)
                                                    : rng_.between(0x80, 0x7FFF));
      }
    }
    if (rng_.percent(4)) m.segment = int(rng_.below(4));
    return m;
  }

  // A segment prefix is a statement of its own for korven; the peers write it inside brackets.
  void prefix(const Memory& m) {
    if (m.segment < 0) return;
    statement(1);
    bytes(1);
    if (korven()) {
      begin_code();
      write(word(std::string(kSegRegs[m.segment]) + ":"));
    }
  }

  template <typename T>
  const T& pick(const std::vector<T>& v) {
    // recent definitions are the likely ones
    size_t n = v.size() < 16 ? v.size() : 16;
    return v[v.size() - 1 - rng_.below(uint32_t(n))];
  }

  int word_reg() {
    static constexpr int kRegs[] = {0, 0, 0, 1, 1, 2, 2, 3, 3, 5, 6, 6, 7, 7};
    return kRegs[rng_.below(std::size(kRegs))];
  }
  uint32_t immediate(bool byte) {
    uint32_t roll = rng_.below(10);
    if (roll < 6) return rng_.between(0, 0x7F);
    if (roll < 8 || byte) return rng_.between(0x80, 0xFF);
    return rng_.between(0x100, 0xFFFF);
  }

  // ---- statements ----

  void two_operand() {
    const char* op = kFamily[rng_.below(std::size(kFamily))];
    bool xchg = std::strcmp(op, "XCHG") == 0;
    bool byte = rng_.percent(30);
    const char* const* regs = byte ? kByteRegs : kWordRegs;
    int a = byte ? int(rng_.below(8)) : word_reg();
    uint32_t form = rng_.below(100);
    if (xchg && form >= 20 && form < 60) form = 60;  // no value form
    if (xchg && form >= 80) form = 10;
    if (form < 30) {  // register, register
      int b = byte ? int(rng_.below(8)) : word_reg();
      statement(1);
      bytes(xchg && !byte && b == 0 ? 1 : 2);
      instr(op, {word(regs[a]), word(regs[b])});
    } else if (form < 55) {  // register, value
      uint32_t v = immediate(byte);
      statement(1);
      bytes(byte ? 3 : 4);
      instr(op, {word(regs[a]), number(v)});
    } else if (form < 60 && !byte && !strings_.empty()) {  // register, address of a name
      statement(1);
      bytes(4);
      instr("MOV", {word(regs[a]), name(pick(strings_))});
    } else if (form < 80) {  // register, memory
      Memory m = memory();
      prefix(m);
      statement(1);
      bytes(2 + displacement_bytes(m));
      instr(op, {word(regs[a]), memory_text(m)});
    } else if (form < 92 || xchg) {  // memory, register
      Memory m = memory();
      prefix(m);
      statement(1);
      bytes(2 + displacement_bytes(m));
      instr(op, {memory_text(m), word(regs[a])});
    } else {  // memory, value: the size has to be written
      Memory m = memory();
      uint32_t v = immediate(byte);
      prefix(m);
      statement(1);
      bytes(2 + displacement_bytes(m) + (byte ? 1 : 2));
      std::string size =
          korven() ? word(byte ? "BYTE PTR " : "WORD PTR ") : (byte ? "byte " : "word ");
      instr(op, {size + memory_text(m), number(v)});
    }
  }

  void shift() {
    const char* op = kShifts[rng_.below(std::size(kShifts))];
    bool byte = rng_.percent(35);
    int a = byte ? int(rng_.below(8)) : word_reg();
    if (byte && a == 1) a = 0;  // not CL by CL
    statement(1);
    bytes(2);
    instr(op,
          {word(byte ? kByteRegs[a] : kWordRegs[a]), rng_.percent(55) ? number(1) : word("CL")});
  }

  void one_operand() {
    uint32_t roll = rng_.below(100);
    if (roll < 35) {
      bool byte = rng_.percent(25);
      statement(1);
      bytes(byte ? 2 : 1);
      instr(rng_.percent(60) ? "INC" : "DEC",
            {word(byte ? kByteRegs[rng_.below(8)] : kWordRegs[word_reg()])});
    } else if (roll < 70) {
      bool push = rng_.percent(50);
      statement(1);
      bytes(1);
      if (rng_.percent(15)) {
        int s = push ? int(rng_.below(4)) : int(rng_.below(3));
        static constexpr int kPops[] = {0, 2, 3};
        instr(push ? "PUSH" : "POP", {word(kSegRegs[push ? s : kPops[s]])});
      } else {
        instr(push ? "PUSH" : "POP", {word(kWordRegs[word_reg()])});
      }
    } else if (roll < 88) {
      bool byte = rng_.percent(40);
      statement(1);
      bytes(2);
      instr(kUnary[rng_.below(std::size(kUnary))],
            {word(byte ? kByteRegs[rng_.below(8)] : kWordRegs[word_reg()])});
    } else {
      // INC WORD PTR [..], NEG BYTE PTR [..], PUSH WORD PTR [..]
      Memory m = memory();
      bool byte = rng_.percent(40);
      uint32_t which = rng_.below(10);
      const char* op = which < 5   ? (rng_.percent(60) ? "INC" : "DEC")
                       : which < 8 ? kUnary[rng_.below(std::size(kUnary))]
                                   : "PUSH";
      if (std::strcmp(op, "PUSH") == 0) byte = false;
      prefix(m);
      statement(1);
      bytes(2 + displacement_bytes(m));
      std::string size =
          korven() ? word(byte ? "BYTE PTR " : "WORD PTR ") : (byte ? "byte " : "word ");
      instr(op, {size + memory_text(m)});
    }
  }

  // A short jump to the current block's label, the previous one, or the next one.
  void jump() {
    uint32_t roll = rng_.below(100);
    const char* op;
    std::string target;
    if (roll < 18) {
      op = kLoops[rng_.below(std::size(kLoops))];
      target = current_;
    } else if (roll < 22) {
      op = "JCXZ";
      target = next_;
    } else if (roll < 35) {
      op = "JMP";
      target = rng_.percent(80) ? next_ : current_;
    } else {
      op = kCondJumps[rng_.below(std::size(kCondJumps))];
      uint32_t t = rng_.below(10);
      target = t < 6 ? next_ : (t < 9 || previous_.empty()) ? current_ : previous_;
    }
    statement(1);
    bytes(2);
    if (const uint16_t* known = find_label(target)) {
      check_range(int(*known) - int(address_), target);
    } else {
      pending_.push_back({target, address_});
    }
    std::string t = name(target);
    bool plain = std::strcmp(op, "JCXZ") == 0 || op[0] == 'L';
    if (!korven() && !plain) t = "short " + t;
    instr(op, {t});
  }

  void call() {
    if (routines_.empty() || rng_.percent(5)) {
      statement(1);
      bytes(2);
      instr("CALL", {word(rng_.percent(50) ? "BX" : "SI")});
      return;
    }
    statement(1);
    bytes(3);
    instr("CALL", {name(pick(routines_))});
  }

  void dos_call() {
    // MOV AH, function / (MOV DX, message) / INT 021, as a program prints and exits
    bool print = !strings_.empty() && rng_.percent(60) && left_ >= 5;
    statement(1);
    bytes(3);
    instr("MOV", {word("AH"), number(print ? 9 : rng_.between(1, 0x4C))});
    if (print) {
      statement(1);
      bytes(4);
      instr("MOV", {word("DX"), name(pick(strings_))});
    }
    statement(1);
    bytes(2);
    instr("INT", {number(0x21)});
  }

  void string_op() {
    uint32_t roll = rng_.below(100);
    if (roll < 45 && left_ >= 4) {
      // a repeat prefix and its instruction on one line: two statements
      const char* op = kStrings[rng_.below(4)];
      const char* rep = "REP";
      if (rng_.percent(30)) {
        op = rng_.percent(50) ? "SCASB" : "CMPSB";
        rep = rng_.percent(50) ? "REPE" : "REPNE";
      }
      statement(2);
      bytes(2);
      begin_code();
      write(word(rep));
      instr(op, {});
    } else {
      statement(1);
      bytes(1);
      instr(kStrings[rng_.below(std::size(kStrings))], {});
    }
  }

  void segment_move() {
    statement(1);
    bytes(2);
    int s = int(rng_.below(4));
    if (rng_.percent(50) && s != 1) {
      instr("MOV", {word(kSegRegs[s]), word(kWordRegs[word_reg()])});
    } else {
      instr("MOV", {word(kWordRegs[word_reg()]), word(kSegRegs[s])});
    }
  }

  void plain() {
    statement(1);
    bytes(1);
    const char* op = kPlain[rng_.below(std::size(kPlain))];
    if (!korven() && std::strcmp(op, "XLAT") == 0) op = "XLATB";
    instr(op, {});
  }

  // One statement (or a short group of them) of the routine body.
  void body_statement() {
    uint32_t roll = rng_.below(1000);
    if (left_ < 5) {
      plain();
    } else if (roll < 470) {
      two_operand();
    } else if (roll < 520) {
      shift();
    } else if (roll < 650) {
      one_operand();
    } else if (roll < 800) {
      jump();
    } else if (roll < 840) {
      call();
    } else if (roll < 860) {
      dos_call();
    } else if (roll < 920) {
      string_op();
    } else if (roll < 935) {
      segment_move();
    } else {
      plain();
    }
  }

  std::string new_label(char kind) { return kind + std::to_string(++names_); }

  void routine() {
    lower_ = rng_.percent(20);
    tab_operands_ = rng_.percent(40);
    tight_commas_ = rng_.percent(15);
    static constexpr const char* kIndents[] = {"\t", "\t", "    ", "        ", "  "};
    indent_ = kIndents[rng_.below(std::size(kIndents))];
    if (rng_.percent(40)) {
      comment_line("----------------------------------------");
      comment_line(phrase());
    }

    std::string proc = new_label('P');
    previous_.clear();
    current_ = proc;
    next_ = new_label('L');
    label(proc, true);
    block_bytes_ = 0;
    uint32_t length = rng_.between(8, 60);
    uint32_t block_end = rng_.between(3, 10);
    for (uint32_t k = 0; k < length && left_ > 4; ++k) {
      body_statement();
      if (--block_end == 0 || block_bytes_ >= 40) {
        previous_ = current_;
        current_ = next_;
        next_ = new_label('L');
        block_bytes_ = 0;
        label(current_, false);
        block_end = rng_.between(3, 10);
      }
    }
    label(next_, false);
    statement(1);
    bytes(1);
    instr(rng_.percent(92) ? "RET" : "RETF", {});
    routines_.push_back(proc);
    if (!pending_.empty()) {
      std::fprintf(stderr, "bench_gen: internal error: %s never defined\n",
                   pending_[0].label.c_str());
      std::exit(2);
    }
    routine_labels_.clear();

    // data after the code, as small programs keep it
    uint32_t items = rng_.below(4);
    for (uint32_t k = 0; k < items && left_ > 2; ++k) datum();
    blank();
  }

  void datum() {
    uint32_t roll = rng_.below(100);
    write(indent_);
    if (roll < 40) {
      std::string v = new_label('V');
      byte_vars_.push_back({v, address_});
      uint32_t value = rng_.between(0, 0xFF);
      statement(1);
      bytes(1);
      if (korven()) {
        write(word("DB") + " " + name(v) + " " + number(value, true));
      } else {
        write(v + ": db " + number(value));
      }
    } else if (roll < 65) {
      std::string v = new_label('W');
      word_vars_.push_back({v, address_});
      uint32_t value = rng_.between(0, 0x3FFF);
      statement(1);
      bytes(2);
      if (korven()) {
        write(word("DW") + " " + name(v) + " " + number(value, true));
      } else {
        write(v + ": dw " + number(value));
      }
    } else if (roll < 85) {
      std::string v = new_label('M');
      strings_.push_back(v);
      std::string text = kTexts[rng_.below(std::size(kTexts))];
      statement(1);
      bytes(uint32_t(text.size()));
      if (korven()) {
        write(word("DB") + "\t" + name(v) + "\t\"" + text + "\"");
      } else {
        write(v + ": db \"" + text + "\"");
      }
    } else {
      // a named buffer: a label and a reserved block
      std::string v = new_label('B');
      uint32_t count = rng_.percent(70) ? 0x10 : rng_.between(2, 0x40) * 2;
      bool words = rng_.percent(30);
      if (korven()) {
        write(name(v) + ":\t" + word(words ? "DW" : "DB") + " " + word("DUP") + " " +
              number(count, true));
      } else if (syntax_ == Syntax::kNasm) {
        write(v + ": times " + std::to_string(count) + (words ? " dw 0" : " db 0"));
      } else {
        write(v + ": " + (words ? "dw " : "db ") + std::to_string(count) + " dup 0");
      }
      ++labels_;
      statement(2);
      bytes(words ? 2 * count : count);
      (words ? word_vars_ : byte_vars_)
          .push_back({v, uint16_t(address_ - (words ? 2 * count : count))});
    }
    ++data_;
    if (rng_.percent(20)) {
      write("\t; ");
      write(phrase());
    }
    end_line();
  }

  void start_segment() {
    segment_size_ = 0;
    address_ = 0x100;
    routines_.clear();
    byte_vars_.clear();
    word_vars_.clear();
    strings_.clear();
    if (syntax_ == Syntax::kKorven) {
      write("\tORG 0100");
    } else if (syntax_ == Syntax::kNasm) {
      write("section s" + std::to_string(segments_) + " vstart=0x100");
      if (segments_ > 0) write(" follows=s" + std::to_string(segments_ - 1));
    } else {
      write("\torg 0x100");
    }
    end_line();
    ++segments_;
    statement(1);
  }

  Syntax syntax_;
  std::FILE* out_;
  std::string buf_;
  Random rng_;

  uint64_t left_ = 0;
  uint64_t emitted_ = 0;
  uint64_t instructions_ = 0;
  uint64_t labels_ = 0;
  uint64_t data_ = 0;
  uint64_t image_bytes_ = 0;
  uint64_t lines_ = 0;
  int segments_ = 0;
  uint64_t names_ = 0;

  // style of the routine being written
  bool lower_ = false;
  bool tab_operands_ = false;
  bool tight_commas_ = false;
  const char* indent_ = "\t";
  bool line_open_ = false;

  // layout of the segment and of the routine being written
  uint16_t address_ = 0x100;
  uint32_t segment_size_ = 0;
  uint32_t block_bytes_ = 0;
  std::string previous_, current_, next_;
  std::vector<Pending> pending_;
  std::vector<std::string> routines_;
  std::vector<std::pair<std::string, uint16_t>> byte_vars_, word_vars_;
  std::vector<std::string> strings_;
  std::vector<std::pair<std::string, uint16_t>> routine_labels_;  // defined so far
};

int usage() {
  std::fprintf(stderr,
               "usage: bench_gen [--syntax korven|nasm|fasm] [--stats] STATEMENTS [OUTPUT]\n");
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  Syntax syntax = Syntax::kKorven;
  bool stats = false;
  const char* count = nullptr;
  const char* output = nullptr;
  for (int k = 1; k < argc; ++k) {
    std::string_view a = argv[k];
    if (a == "--syntax" && k + 1 < argc) {
      std::string_view s = argv[++k];
      if (s == "korven") {
        syntax = Syntax::kKorven;
      } else if (s == "nasm") {
        syntax = Syntax::kNasm;
      } else if (s == "fasm") {
        syntax = Syntax::kFasm;
      } else {
        return usage();
      }
    } else if (a == "--stats") {
      stats = true;
    } else if (!count) {
      count = argv[k];
    } else if (!output) {
      output = argv[k];
    } else {
      return usage();
    }
  }
  if (!count) return usage();
  char* end = nullptr;
  unsigned long long n = std::strtoull(count, &end, 10);
  if (*end != '\0' || n == 0) return usage();

  std::FILE* out = output ? std::fopen(output, "wb") : stdout;
  if (!out) {
    std::perror(output);
    return 1;
  }
  Generator g(syntax, out);
  g.run(n);
  if (output && std::fclose(out) != 0) {
    std::perror(output);
    return 1;
  }
  if (stats) {
    // The image size is korven's; the peers choose shorter forms for some instructions.
    std::fprintf(stderr,
                 "statements %llu instructions %llu labels %llu data %llu segments %d lines %llu "
                 "image %llu\n",
                 (unsigned long long)g.emitted(), (unsigned long long)g.instructions(),
                 (unsigned long long)g.labels(), (unsigned long long)g.data(), g.segments(),
                 (unsigned long long)g.lines(), (unsigned long long)g.image_bytes());
  }
  return 0;
}
