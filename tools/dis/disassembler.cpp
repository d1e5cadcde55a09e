#include "disassembler.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>
#include <set>

#include "assembler.h"
#include "dis/decoder.h"
#include "driver/memstream.h"
#include "driver/mnemonics.h"
#include "scan/registers.h"

namespace korven {
namespace {

bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

std::string hex4(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

// A name the source can define as a label and write as an operand: no separator, comment,
// quote, bracket or plus inside it, nothing the operand reader takes for a number, a register
// or a keyword, and no mnemonic or directive, which a statement would begin with.
bool usable(std::string_view name) {
  if (name.empty() || name[0] == '0' || name[0] == '?') return false;
  for (char c : name) {
    const uint8_t u = uint8_t(c);
    if (u <= 0x20 || u >= 0x7F || c == ',' || c == ';' || c == '"' || c == '[' || c == ']' ||
        c == '+' || c == '-' || c == ':' || (c >= 'a' && c <= 'z'))
      return false;
  }
  for (std::string_view w : wordregs)
    if (name == w) return false;
  for (std::string_view w : byteregs)
    if (name == w) return false;
  for (std::string_view w : operand_keywords)
    if (name == w) return false;
  for (std::string_view w : directives)
    if (name == w) return false;
  for (std::string_view w : op_8086)
    if (name == w) return false;
  return true;
}

// The bytes of text that KORVEN can hold between double quotes: a quote would end the text and
// a semicolon would start a comment there.
bool quotable(uint8_t c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != ';'; }

// Where each statement of one line starts in the image, as the core assembled it, and which
// lines drew a diagnostic.
class Watcher : public Observer {
 public:
  Watcher(const Assembler&, size_t lines) : offsets_(lines + 2, -1), bad_(lines + 2) {}
  // The pass that writes the image (the last, or the one standing in for it) says where each
  // statement's bytes start.
  void statement(const Token&, const Start& at) override {
    last_ = at.line < offsets_.size() ? at.line : 0;
    if (at.writes && offsets_[last_] < 0) offsets_[last_] = int64_t(at.image);
  }
  void diagnostic(const At&, bool, uint8_t, const char*) override { bad_[last_] = 1; }
  int64_t offset(size_t line) const { return line < offsets_.size() ? offsets_[line] : -1; }
  bool bad(size_t line) const { return line < bad_.size() && bad_[line]; }

 private:
  std::vector<int64_t> offsets_;
  std::vector<uint8_t> bad_;
  uint64_t last_ = 0;
};

// The image the core makes of a source, with the watcher's notes.
std::string assemble(const std::string& source, Watcher& watcher, Assembler& a) {
  Memstream image, console, diagnostics;
  if (!image.file || !console.file || !diagnostics.file) throw std::bad_alloc();
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  a.out.open(image.file);
  image.file = nullptr;  // the run closes it
  a.console = console.file;
  a.diagnostics = diagnostics.file;
  a.observer = &watcher;
  a.t = std::time(nullptr);
  if (a.assemble() != 0) throw std::bad_alloc();  // in memory only memory can run out
  return std::string(image.data, image.size);
}

// Follows AH along one path, to tell the DOS calls that end the program (INT 021 with AH 04C,
// INT 020, INT 027) from those that return: the bytes after the end are data.
struct Ending {
  bool known = false;
  uint8_t ah = 0;
  bool ends(const dis::Instruction& in) {
    const std::string_view m = in.mnemonic;
    const dis::Operand& first = in.operands[0];
    const dis::Operand& second = in.operands[1];
    if (m == "INT" && in.count == 1 && first.kind == dis::Operand::Kind::kValue) {
      if (first.value == 0x20 || first.value == 0x27) return true;
      if (first.value == 0x21 && known && (ah == 0x4C || ah == 0x31 || ah == 0x00)) return true;
    }
    const bool to_ax =
        in.count >= 1 && first.kind == dis::Operand::Kind::kRegister &&
        (std::string_view(first.text) == "AX" || std::string_view(first.text) == "AH");
    if (m == "MOV" && to_ax && in.count == 2 && second.kind == dis::Operand::Kind::kValue) {
      known = true;
      ah =
          std::string_view(first.text) == "AX" ? uint8_t(second.value >> 8) : uint8_t(second.value);
      return false;
    }
    // Anything else that may change AH, or that another path may jump into, forgets it.
    if (to_ax || in.flow != dis::Flow::kNext || m == "INT" || m == "XCHG" || m == "POP" ||
        m == "LODSW" || m == "IN" || m == "CWD" || m == "CBW" || m == "MUL" || m == "IMUL" ||
        m == "DIV" || m == "IDIV" || m == "LAHF" || m == "AAM" || m == "AAM_" || m == "AAD" ||
        m == "AAD_" || m == "AAA" || m == "AAS" || m == "XLAT" || m == "POPF")
      known = false;
    return false;
  }
};

class Writer {
 public:
  Writer(const uint8_t* image, size_t size, const DisOptions& options)
      : image_(image),
        n_(size),
        options_(options),
        role_(size),
        start_(size),
        inst_(size + 1, -1),
        forced_(size),
        names_(size + 1),
        data_name_(size + 1, -1) {
    for (const MapName& m : options_.names) map_names_.insert(m.name);
  }

  DisResult run() {
    find_code();
    DisResult result;
    for (int round = 0;; ++round) {
      if (round == 16) demote_everything();  // bounded: the plain bytes always assemble
      render();
      const size_t failed = verify();
      if (failed == 0) {
        result.verified = true;
        break;
      }
      if (round > 16) break;
      result.demoted += failed;
    }
    for (size_t k = 0; k < insts_.size(); ++k) (as_db_[k] ? result.as_data : result.instructions)++;
    result.source = std::move(source_);
    result.corrected = std::move(corrected_);
    return result;
  }

 private:
  enum Role : uint8_t { kData, kStart, kInside };

  uint16_t address(size_t offset) const { return uint16_t(options_.origin + offset); }
  // The offset of an address in the image, or the end; n_ + 1 when it lies outside.
  size_t offset_of(uint16_t a) const {
    const size_t off = uint16_t(a - options_.origin);
    return off <= n_ ? off : n_ + 1;
  }

  void mark(size_t off, const dis::Instruction& in) {
    inst_[off] = int32_t(insts_.size());
    insts_.push_back(in);
    as_db_.push_back(!in.korven);
    role_[off] = kStart;
    for (size_t k = 0; k < in.length; ++k) start_[off + k] = uint32_t(off);
    for (size_t k = 1; k < in.length; ++k) role_[off + k] = kInside;
  }

  // Code is what some path from the origin or a code label reaches; a path ends at a jump, a
  // return, the end of the image, or bytes already taken by another instruction.
  void find_code() {
    if (options_.linear) {
      for (size_t off = 0; off < n_;) {
        const dis::Instruction in = dis::decode(image_ + off, n_ - off, address(off));
        if (!in.complete) break;
        mark(off, in);
        off += in.length;
      }
      return;
    }
    // The map's variables are data whatever path runs into them.
    std::vector<uint8_t> variable(n_);
    for (const MapName& m : options_.names)
      if (!m.code && offset_of(m.address) < n_) variable[offset_of(m.address)] = 1;
    std::vector<size_t> work;
    if (n_ > 0) work.push_back(0);
    // A code label on zeros is a buffer (a label before DB DUP), not code.
    for (const MapName& m : options_.names) {
      const size_t off = offset_of(m.address);
      if (m.code && off < n_ && !(off + 1 < n_ && image_[off] == 0 && image_[off + 1] == 0))
        work.push_back(off);
    }
    while (!work.empty()) {
      size_t off = work.back();
      work.pop_back();
      Ending ending;
      while (off < n_ && role_[off] == kData && !variable[off]) {
        const dis::Instruction in = dis::decode(image_ + off, n_ - off, address(off));
        if (!in.complete) break;
        bool free = true;
        for (size_t k = 1; k < in.length; ++k) free = free && role_[off + k] == kData;
        if (!free) break;
        mark(off, in);
        if (ending.ends(in)) break;
        if (in.target && (in.flow == dis::Flow::kBranch || in.flow == dis::Flow::kCall ||
                          in.flow == dis::Flow::kJump)) {
          const size_t to = offset_of(*in.target);
          if (to < n_ && role_[to] == kData) work.push_back(to);
        }
        if (in.flow == dis::Flow::kJump || in.flow == dis::Flow::kEnd) break;
        off += in.length;
      }
    }
    // Bytes no path reaches between two pieces of code (an instruction after a jump that
    // nothing jumps to) are code too when they read as KORVEN's own instructions right up to
    // the code after them.
    for (size_t off = 0; off < n_;) {
      if (role_[off] != kData || off == 0 || role_[off - 1] == kData) {
        ++off;
        continue;
      }
      size_t end = off;
      bool clean = true;
      std::vector<dis::Instruction> found;
      while (end < n_ && role_[end] == kData && clean) {
        const dis::Instruction in = dis::decode(image_ + end, n_ - end, address(end));
        clean = in.complete && in.korven && !variable[end];
        for (size_t k = 1; clean && k < in.length; ++k) clean = role_[end + k] == kData;
        if (clean) found.push_back(in);
        end += clean ? in.length : 0;
      }
      if (clean && end < n_ && role_[end] == kStart) {
        for (const dis::Instruction& in : found) {
          mark(off, in);
          off += in.length;
        }
      }
      off = end + 1;
    }
  }

  void demote_everything() {
    for (size_t k = 0; k < as_db_.size(); ++k) as_db_[k] = true;
    for (size_t k = 0; k < n_; ++k) forced_[k] = 1;
  }

  // A statement can begin here: not inside an instruction written as one statement.
  bool boundary(size_t off) const {
    if (off >= n_) return off == n_;
    return role_[off] != kInside || as_db_[size_t(inst_[start_[off]])];
  }

  // With a map, memory a little after a name of the map is written as that name and a number
  // ([TABLE+02]), as a source would. The name's offset, or n_ + 1.
  size_t near_name(size_t off) const {
    if (options_.names.empty() || off > n_) return n_ + 1;
    for (size_t back = 1; back <= 0x40 && back <= off; ++back) {
      const std::vector<std::string>& at = names_[off - back];
      if (!at.empty()) return is_map_name(at[0]) ? off - back : n_ + 1;
    }
    return n_ + 1;
  }

  std::string generated(char prefix, size_t off) const {
    std::string name = prefix + hex4(address(off));
    while (map_names_.count(name)) name += '_';
    return name;
  }

  // The names defined at each offset: the map's first, then one of our own for an address an
  // operand names and the map does not.
  void assign_names() {
    for (auto& v : names_) v.clear();
    std::fill(data_name_.begin(), data_name_.end(), -1);
    // A name is defined once: a second definition would move a variable (a map written by hand
    // may give a name twice).
    std::set<std::string_view> defined;
    for (const MapName& m : options_.names) {
      const size_t off = offset_of(m.address);
      if (off > n_ || !boundary(off) || !usable(m.name) || !defined.insert(m.name).second) continue;
      if (!m.code && data_name_[off] < 0) data_name_[off] = int32_t(names_[off].size());
      names_[off].push_back(m.name);
    }
    const bool mapped = !options_.names.empty();
    for (size_t k = 0; k < insts_.size(); ++k) {
      const dis::Instruction& in = insts_[k];
      for (uint8_t j = 0; j < in.count; ++j) {
        const dis::Operand& o = in.operands[j];
        const bool value = o.kind == dis::Operand::Kind::kValue && o.nameable;
        const bool memory = o.names_address();
        const bool target = o.kind == dis::Operand::Kind::kTarget;
        // The target of a jump written as DB (a near JMP, an alias of a conditional jump) is
        // labelled too: the comment names it, and the flow went there.
        if (as_db_[k] ? !target : (!value && !memory && !target)) continue;
        // A value may be a number that only happens to lie inside the image: with a map, only
        // the map's own names stand for values.
        if (value && mapped) continue;
        const size_t off = offset_of(uint16_t(o.value));
        if (off > n_ || !boundary(off) || !names_[off].empty()) continue;
        if (memory && near_name(off) <= n_) continue;  // written as the map's name and a number
        names_[off].push_back(generated('L', off));
      }
    }
  }

  void line(const std::string& statement, const std::string& comment, size_t off, size_t length,
            int32_t inst) {
    source_ += statement;
    if (!comment.empty()) {
      if (statement.size() < 32) source_.append(32 - statement.size(), ' ');
      source_ += " ; ";
      source_ += comment;
    }
    source_ += '\n';
    ++lines_;
    if (length > 0 || inst >= 0) units_.push_back({lines_, off, length, inst});
  }

  std::string bytes_comment(size_t off, size_t length) const {
    if (!options_.comments) return "";
    std::string text = hex4(address(off));
    for (size_t k = 0; k < length && k < 8; ++k) {
      char two[4];
      std::snprintf(two, sizeof two, " %02X", image_[off + k]);
      text += two;
    }
    if (length > 8) text += " ...";
    return text;
  }

  // Label lines for the names at an offset, all but the one a DB takes as its own name.
  void labels(size_t off, int32_t keep) {
    for (size_t k = 0; k < names_[off].size(); ++k)
      if (int32_t(k) != keep) line(names_[off][k] + ":", "", off, 0, -1);
  }

  // The name a DB at this offset is given: the map's variable, else the label there, else one
  // of our own that nothing uses. Label lines come first for the other names.
  std::string db_name(size_t off) {
    int32_t keep = data_name_[off];
    if (keep < 0 && !names_[off].empty() && !is_map_name(names_[off][0])) keep = 0;
    labels(off, keep);
    return keep >= 0 ? names_[off][size_t(keep)] : generated('D', off);
  }

  bool is_map_name(const std::string& name) const { return map_names_.count(name) != 0; }

  void byte_db(size_t off, const std::string& comment) {
    line("DB " + db_name(off) + " " + dis::number(image_[off]), comment, off, 1, -1);
  }

  void render() {
    source_.clear();
    units_.clear();
    lines_ = 0;
    assign_names();
    const dis::Namer namer = [this](uint16_t a, bool memory) -> std::string {
      const size_t off = offset_of(a);
      if (off <= n_ && !names_[off].empty()) return names_[off][0];
      if (const size_t base = near_name(off); memory && base <= n_)
        return names_[base][0] + "+" + dis::number(uint32_t(off - base));
      return std::string();
    };
    line("ORG " + dis::number(options_.origin), "", 0, 0, -1);
    for (size_t off = 0; off < n_;) {
      if (role_[off] == kStart) {
        const size_t k = size_t(inst_[off]);
        const dis::Instruction& in = insts_[k];
        if (!as_db_[k]) {
          labels(off, -1);
          line(in.text(&namer), bytes_comment(off, in.length), off, in.length, int32_t(k));
          off += in.length;
          continue;
        }
        // What an 8086 reads here, in KORVEN syntax where it has one; KORVEN writes no
        // statement that gives these bytes.
        std::string note = in.text(&namer);
        if (options_.comments) note = bytes_comment(off, in.length) + "  " + note;
        for (size_t j = 0; j < in.length; ++j)
          byte_db(off + j, j == 0 ? note : bytes_comment(off + j, 1));
        off += in.length;
        continue;
      }
      off = data(off);
    }
    labels(n_, -1);
  }

  // One data statement from `off` on; returns the offset after it.
  size_t data(size_t off) {
    if (forced_[off]) {
      byte_db(off, bytes_comment(off, 1));
      return off + 1;
    }
    // A run goes on through data up to code, a name or a byte written plainly.
    auto in_run = [&](size_t k) {
      return k < n_ && role_[k] == kData && !forced_[k] && (k == off || names_[k].empty());
    };
    size_t zeros = 0;
    while (zeros < 0x4000 && in_run(off + zeros) && image_[off + zeros] == 0) ++zeros;
    if (zeros >= 2) {
      labels(off, -1);
      line("DB DUP " + dis::number(uint32_t(zeros)),
           options_.comments ? hex4(address(off)) + " 00 * " + dis::number(uint32_t(zeros)) : "",
           off, zeros, -1);
      return off + zeros;
    }
    size_t text = 0;
    while (text < 60 && in_run(off + text) && quotable(image_[off + text])) ++text;
    if (text >= 2) {
      const std::string name = db_name(off);
      line("DB " + name + " \"" + std::string(reinterpret_cast<const char*>(image_ + off), text) +
               "\"",
           bytes_comment(off, text), off, text, -1);
      return off + text;
    }
    byte_db(off, bytes_comment(off, 1));
    return off + 1;
  }

  // Assembles the source and marks every statement whose bytes differ from the image's: an
  // instruction is then written as DB, data as plain bytes. Returns how many differed.
  size_t verify() {
    auto a = std::make_unique<Assembler>();
    Watcher watcher(*a, lines_);
    const std::string out = assemble(source_, watcher, *a);
    size_t failed = 0;
    bool whole = out.size() == n_;
    for (size_t u = 0; u < units_.size(); ++u) {
      const Unit& unit = units_[u];
      const int64_t at = watcher.offset(unit.line);
      // A statement that does not start where it should is the fault of one before it.
      if (at != int64_t(unit.offset)) {
        whole = false;
        continue;
      }
      const int64_t next =
          u + 1 < units_.size() ? watcher.offset(units_[u + 1].line) : int64_t(out.size());
      bool same = !watcher.bad(unit.line) && next == int64_t(unit.offset + unit.length) &&
                  unit.offset + unit.length <= out.size();
      for (size_t k = 0; same && k < unit.length; ++k)
        same = uint8_t(out[unit.offset + k]) == image_[unit.offset + k];
      if (same) continue;
      whole = false;
      ++failed;
      if (unit.inst >= 0) {
        as_db_[size_t(unit.inst)] = true;
        corrected_.push_back(hex4(address(unit.offset)) + " " + insts_[size_t(unit.inst)].text());
      } else {
        for (size_t k = 0; k < unit.length && unit.offset + k < n_; ++k)
          forced_[unit.offset + k] = 1;
      }
    }
    if (whole) return 0;
    return failed == 0 ? 1 : failed;
  }

  struct Unit {
    size_t line, offset, length;
    int32_t inst;  // the instruction written here, or -1 for data
  };

  const uint8_t* image_;
  size_t n_;
  const DisOptions& options_;
  std::vector<uint8_t> role_;
  std::vector<uint32_t> start_;  // for each byte of an instruction, where it starts
  std::vector<int32_t> inst_;    // at an instruction's start, its number
  std::vector<dis::Instruction> insts_;
  std::vector<bool> as_db_;
  std::vector<uint8_t> forced_;  // data written as plain bytes
  std::vector<std::vector<std::string>> names_;
  std::vector<int32_t> data_name_;  // which of the names at an offset is the map's variable
  std::set<std::string> map_names_;
  std::string source_;
  std::vector<std::string> corrected_;
  std::vector<Unit> units_;
  size_t lines_ = 0;
};

}  // namespace

std::vector<MapName> read_map(std::string_view text) {
  std::vector<MapName> names;
  std::set<std::pair<uint16_t, std::string>> seen;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Entry lines are "AAAA  KIND  NAME"; the header lines never have that shape.
    if (line.size() < 13 || line.substr(4, 2) != "  " || line.substr(10, 2) != "  ") continue;
    const std::string_view kind = line.substr(6, 4);
    if (kind != "code" && kind != "data") continue;
    bool hex = true;
    for (int k = 0; k < 4; ++k) hex = hex && is_hex_upper(line[k]);
    const std::string_view name = line.substr(12);
    if (!hex || name.empty() || name.find(' ') != std::string_view::npos) continue;
    const uint16_t address =
        uint16_t(std::strtoul(std::string(line.substr(0, 4)).c_str(), nullptr, 16));
    // Each entry is listed twice, by address and by name.
    if (seen.emplace(address, std::string(name)).second)
      names.push_back({address, std::string(name), kind == "code"});
  }
  return names;
}

DisResult disassemble(const uint8_t* image, size_t size, const DisOptions& options) {
  Writer writer(image, size, options);
  return writer.run();
}

}  // namespace korven
