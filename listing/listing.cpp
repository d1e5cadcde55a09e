// A listing, a symbol map and GNU-style diagnostics over one run of the core, with warnings for
// the pitfalls of the language. The run is korven's own: the observer below only records what
// the core reports, statement by statement, and the image is the one the core writes.
#include "listing/listing.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <new>

#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

namespace {

enum Warning : uint8_t {
  kUnknownWord,
  kExtraOperand,
  kCommentInQuotes,
  kNotHex,
  kUnterminated,
  kRedefined,
  kMovedLabel,
  kSingleQuote,
  kNameInData,
};
static_assert(std::size(kWarningNames) == kNameInData + 1);

std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* f, ...) {
  va_list args, again;
  va_start(args, f);
  va_copy(again, args);
  int size = std::vsnprintf(nullptr, 0, f, args);
  va_end(args);
  std::string out(size_t(size > 0 ? size : 0), '\0');
  std::vsnprintf(out.data(), out.size() + 1, f, again);
  va_end(again);
  return out;
}

// A token as a message quotes it: cut after 40 bytes or before a control byte, so that a
// megabyte word or quoted text over many lines still gives one short line.
std::string quote(std::string_view token) {
  constexpr size_t kShown = 40;
  size_t n = 0;
  while (n < token.size() && n < kShown && uint8_t(token[n]) >= 0x20 && token[n] != 0x7F) ++n;
  std::string out(token.substr(0, n));
  if (n < token.size()) out += "...";
  return out;
}

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
bool decimal_digit(char c) { return c >= '0' && c <= '9'; }

// The number a person most likely meant by a literal written in another assembler's manner
// (0ffh, 0x1F, 21h): the digits in capitals after a leading 0, without a prefix or suffix. Empty
// when there is no such reading.
std::string meant(std::string_view text) {
  std::string digits;
  for (char c : text) digits += char(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  if (digits.size() > 2 && digits[0] == '0' && digits[1] == 'X') digits.erase(0, 2);
  if (!digits.empty() && digits.back() == 'H') digits.pop_back();
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), hex_digit)) return "";
  if (digits[0] != '0') digits.insert(digits.begin(), '0');
  return digits;
}

// What kind of operand a left-over token looks like, for the messages.
std::string describe(std::string_view token) {
  if (!token.empty() && token[0] == '0') return "the number " + quote(token);
  if (!token.empty() && token[0] == '[') return "the memory operand " + quote(token);
  if (!token.empty() && token[0] == '"') return "the quoted text " + quote(token);
  return quote(token);
}

// Words of other assemblers that newcomers write, with what to write here instead.
struct Hint {
  std::string_view word, instead;
};
constexpr Hint kHints[] = {
    {"XLATB", "write XLAT"},
    {"EQU", "there are no named constants: write the number itself where it is used"},
    {"TIMES", "a block of zero bytes is DB DUP count"},
    {"RESB", "a block of zero bytes is DB DUP count"},
    {"RESW", "a block of zero words is DW DUP count"},
    {"DD", "there is no DD: write two DW, the low word first"},
    {"MOVS", "write the size in the mnemonic: MOVSB or MOVSW"},
    {"CMPS", "write the size in the mnemonic: CMPSB or CMPSW"},
    {"LODS", "write the size in the mnemonic: LODSB or LODSW"},
    {"STOS", "write the size in the mnemonic: STOSB or STOSW"},
    {"SCAS", "write the size in the mnemonic: SCASB or SCASW"},
    {"PUSHA", "it is no 8086 instruction: push the registers one by one"},
    {"POPA", "it is no 8086 instruction: pop the registers one by one"},
    {"BITS", "nothing needs to be said: the image is always 16-bit code"},
    {"SECTION", "there are no sections: the image is one flat .COM segment"},
    {"SEGMENT", "there are no segments to declare: the image is one flat .COM segment"},
};

std::string unknown_word_hint(std::string_view word) {
  for (const Hint& h : kHints) {
    if (h.word == word) return std::string(h.instead);
  }
  if (!word.empty() && (word[0] == '0' || word[0] == '[' || word[0] == '"')) {
    return "an operand belongs right after its mnemonic, and a DB or DW takes one value";
  }
  return "check the spelling of the mnemonic, and end a label with a colon (" + quote(word) + ":)";
}

// The kinds of statement a left-over token can follow.
enum class Kind : uint8_t { kNone, kInstruction, kPrefix, kLabel, kDirective, kSkipped };

struct Current {
  Kind kind = Kind::kNone;
  uint64_t line = 0;
  std::string name;       // the first token, as messages quote it
  int operands = 0;       // what the statement takes: 0, 1 or 2 operands
  bool dup_name = false;  // a DB or DW whose value is the word DUP: DUP written after a name
};

struct Pending {
  uint64_t line;
  bool error;
  int warning;  // the pitfall warning, or -1 for the core's own diagnostics
  std::string message;
};

struct Placed {
  uint64_t line;
  uint16_t address;
  uint64_t offset;
  uint32_t reserved = 0;  // bytes DUP reserved for the statement
};

class Recorder : public Observer {
 public:
  explicit Recorder(const Assembler& a) : a_(a) {}

  void statement(const Token& first, uint64_t line, uint16_t address, uint64_t offset) override {
    begin_pass();
    if (a_.pass == 3) placed.push_back({line, address, offset});
    if (a_.pass == 3 && placed.size() == 1) start = address;
    previous_ = current_;
    current_ = Current{};
    current_.line = line;
    current_.name = quote(first);
    const int index = find_mnemonic(first);
    if (index >= 0) {
      // The prefixes apply to the next instruction: what follows them is meant as a mnemonic.
      const std::string_view m = op_8086[index];
      const bool prefix = m.substr(0, 3) == "REP" || m == "LOCK" || m.back() == ':';
      current_.kind = prefix ? Kind::kPrefix : Kind::kInstruction;
      current_.operands = op_8086_typ[index];
    } else if (first.back() == ':') {
      current_.kind = Kind::kLabel;
    } else {
      current_.kind = Kind::kDirective;  // or kSkipped, which the core reports next
      current_.operands = first == "ORG" ? 1 : 2;
    }
  }

  void diagnostic(bool error, uint8_t, const char* message) override {
    found().push_back({current_.line, error, -1, message});
  }

  void defined(std::string_view name, uint16_t address, bool variable) override {
    begin_pass();
    const uint32_t entry = a_.labels.find(name);
    if (entry == LabelTable::kMissing) return;  // a table that can take no more names
    if (entry >= first_line_.size()) {
      first_line_.resize(entry + 1, 0);
      variable_.resize(entry + 1, false);
      seen_.resize(entry + 1, 0);
      redefined_.resize(entry + 1, false);
      landed_.resize(entry + 1, {0, 0});
    }
    if (a_.pass == 1 && seen_[entry] == 0) {
      first_line_[entry] = current_.line;
      variable_[entry] = variable;
    }
    if (a_.pass == 2 && variable) variable_[entry] = true;  // the address it holds is this one's
    if (seen_[entry] != 0 && a_.pass < 3) {
      redefined_[entry] = true;
      if (variable) {
        const char* kind = current_.name == "DW" ? "DW" : "DB";
        pitfall(kRedefined,
                format("%s is already defined on line %" PRIu64
                       "; this %s moves that definition here, for every use: give each name one "
                       "definition",
                       quote(name).c_str(), first_line_[entry], kind));
      } else {
        pitfall(kRedefined, format("%s is already defined on line %" PRIu64
                                   ", and every use finds that definition: give each name one "
                                   "definition",
                                   quote(name).c_str(), first_line_[entry]));
      }
    }
    if (a_.pass == 3 && seen_[entry] == 0) landed_[entry] = {current_.line, address};
    seen_[entry] = 1;
  }

  void reserved(uint32_t bytes) override {
    if (a_.pass == 3 && !placed.empty()) placed.back().reserved = bytes;
  }

  void saw(Seen what, std::string_view text) override {
    begin_pass();
    switch (what) {
    case Seen::kSkipped:
      skipped(text);
      break;
    case Seen::kLiteral:
      literal(text);
      break;
    case Seen::kMissingName:
      if (!text.empty() && decimal_digit(text[0])) {
        pitfall(kNotHex, format("%s is a name, not a number: numbers are hexadecimal and begin "
                                "with 0%s",
                                quote(text).c_str(), number_advice(text).c_str()));
      }
      break;
    case Seen::kValueWord:
      value_word(text);
      break;
    case Seen::kQuotedComment:
      pitfall(kCommentInQuotes,
              "a \";\" inside quoted text starts a comment: the rest of the line is dropped and "
              "the text goes on with the next line; put the semicolon in a DB of its own "
              "(DB SEMI 03B)",
              a_.line);
      break;
    case Seen::kUnclosedQuote:
      unclosed_ = true;
      pitfall(kUnterminated,
              "the source ends inside quoted text that begins here: close it with a double quote",
              a_.token_line);
      break;
    }
  }

  // After the run: what only its end can tell.
  void finish() {
    begin_pass();
    if (a_.ended) {
      pitfall(kUnterminated,
              format("the source ends inside this %s, before all its tokens: the assembly stops "
                     "in the first pass and the image is empty; complete the statement",
                     current_.name.c_str()));
    }
    // After an error the core drops statements in the second pass, which moves what follows:
    // that is the error's doing, and reported with it.
    if (a_.pass == 3 && !a_.ended && a_.numerrors == 0) {
      for (uint32_t entry = 0; entry < landed_.size(); ++entry) {
        if (seen_[entry] == 0 || redefined_[entry]) continue;  // a redefinition says it
        const uint16_t table = a_.labels[entry].address;
        if (table == landed_[entry].address) continue;
        pending_[2].push_back(
            {landed_[entry].line, false, kMovedLabel,
             format("%s is at %04X in the image, but its uses go to %04X: code before an ORG, or "
                    "a statement whose length changed between passes, moved it; put ORG first",
                    quote(a_.labels.name(entry)).c_str(), landed_[entry].address, table)});
      }
    }
  }

  // The diagnostics of the run: the core's and those of the last pass that ran the whole source
  // (the first, when the source ended inside a statement).
  std::vector<Pending> diagnostics() {
    std::vector<Pending> out = std::move(pending_[a_.pass >= 2 ? 2 : 1]);
    std::stable_sort(out.begin(), out.end(),
                     [](const Pending& x, const Pending& y) { return x.line < y.line; });
    return out;
  }

  bool variable(uint32_t entry) const { return entry < variable_.size() && variable_[entry]; }

  std::vector<Placed> placed;  // the statements of pass 3
  uint16_t start = 0;          // the address of the first statement of pass 3

 private:
  std::vector<Pending>& found() { return pending_[a_.pass == 1 ? 1 : 2]; }

  void pitfall(Warning w, std::string message) { pitfall(w, std::move(message), current_.line); }
  void pitfall(Warning w, std::string message, uint64_t line) {
    if (a_.pass == 3) return;  // the earlier passes have seen it
    found().push_back({line, false, w, std::move(message)});
  }

  // A new pass starts over with its statements and definitions.
  void begin_pass() {
    if (a_.pass == pass_) return;
    pass_ = a_.pass;
    std::fill(seen_.begin(), seen_.end(), 0);
    current_ = previous_ = Current{};
    unclosed_ = false;
  }

  static std::string number_advice(std::string_view text) {
    const std::string m = meant(text);
    if (!m.empty() && !std::all_of(text.begin(), text.end(), decimal_digit)) {
      return "; write " + m;
    }
    return ": sixteen is 010, ten is 0A";
  }

  void skipped(std::string_view word) {
    const Current before = previous_;
    current_.kind = Kind::kSkipped;
    if (unclosed_ && word[0] == '"') return;  // quoted text to the end: reported as such
    if (before.kind == Kind::kSkipped && before.line == current_.line) return;  // same leftovers
    if ((before.kind == Kind::kInstruction || before.kind == Kind::kDirective) &&
        before.line == current_.line) {
      pitfall(kExtraOperand, extra_operand(before, word));
      return;
    }
    pitfall(kUnknownWord, format("%s is no mnemonic, label or directive: it is skipped, and so "
                                 "is the statement it begins; %s",
                                 describe(word).c_str(), unknown_word_hint(word).c_str()));
  }

  static std::string extra_operand(const Current& before, std::string_view word) {
    const std::string what = describe(word);
    const std::string& name = before.name;
    if (name == "DB" || name == "DW") {
      if (before.dup_name) {
        return format(
            "DUP takes no name: %s DUP defines a variable holding the byte 'D' and "
            "skips %s; put a label before it (NAME:) and write %s DUP count",
            name.c_str(), what.c_str(), name.c_str());
      }
      return format(
          "%s takes a name and one value: %s and what follows it on the line are "
          "skipped; write one %s with a name of its own for each value",
          name.c_str(), what.c_str(), name.c_str());
    }
    if (name == "RET" || name == "RETF" || name == "RETN") {
      return format("%s takes no operand: %s is skipped; the return with an operand is %s_ %s",
                    name.c_str(), what.c_str(), name.c_str(), quote(word).c_str());
    }
    if (name == "AAD" || name == "AAM") {
      return format(
          "%s takes no operand (its base is 10): %s is skipped; with a base of your "
          "own, write %s_ %s",
          name.c_str(), what.c_str(), name.c_str(), quote(word).c_str());
    }
    static const char* const takes[] = {"no operand", "one operand", "two operands"};
    return format(
        "%s is left over after %s, which takes %s: it is skipped as a statement of its "
        "own; remove it, or give it a mnemonic",
        what.c_str(), name.c_str(), takes[before.operands]);
  }

  void literal(std::string_view text) {
    if (std::all_of(text.begin(), text.end(), hex_digit)) return;
    const uint32_t value = str_to_long(text);
    const std::string m = meant(text);
    std::string message = format(
        "%s has a character that is no upper-case hexadecimal digit, and "
        "counts as %" PRIX32 "h: numbers are hexadecimal with a leading 0 and no suffix",
        quote(text).c_str(), value);
    if (!m.empty()) message += "; write " + m;
    pitfall(kNotHex, std::move(message));
  }

  void value_word(std::string_view text) {
    if (text == "DUP") {
      current_.dup_name = true;
    } else if (text.size() > 1 && text[0] == '\'') {
      pitfall(kSingleQuote,
              format("%s is no character: single quotes have no meaning, and the byte is 27h, "
                     "the quote itself; write the text in double quotes, or the number",
                     quote(text).c_str()));
    } else if (text.size() > 1 && text[0] >= '1' && text[0] <= '9') {
      // A lone digit may well be meant as its character; 10 or 21H never is.
      pitfall(kNotHex, format("%s is no number, and its first character is the byte: numbers "
                              "are hexadecimal and begin with 0%s",
                              quote(text).c_str(), number_advice(text).c_str()));
    } else if (text.size() > 1 && a_.labels.find(text) != LabelTable::kMissing) {
      // By the second pass every name is in the table, those defined further down too.
      pitfall(kNameInData,
              format("%s in a %s is not its address: a name as a DB or DW value is not looked up, "
                     "and its first character is the byte; store the address from the code "
                     "(MOV WORD PTR [VARIABLE], %s)",
                     quote(text).c_str(), current_.name.c_str(), quote(text).c_str()));
    }
  }

  const Assembler& a_;
  uint8_t pass_ = 0;
  Current current_, previous_;
  bool unclosed_ = false;  // this pass met quoted text that runs to the end of the source
  std::vector<Pending> pending_[3];
  // By label table entry: the line and kind of its first definition, whether this pass has met
  // it, whether it is defined again, and where pass 3 placed its first definition.
  std::vector<uint64_t> first_line_;
  std::vector<bool> variable_;
  std::vector<bool> redefined_;
  std::vector<uint8_t> seen_;
  struct Landed {
    uint64_t line;
    uint16_t address;
  };
  std::vector<Landed> landed_;
};

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// The source's lines, without their line ends (a carriage return before a line feed included).
std::vector<std::string_view> split_lines(std::string_view source) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (at < source.size()) {
    size_t lf = source.find('\n', at);
    size_t end = lf == std::string_view::npos ? source.size() : lf;
    std::string_view text = source.substr(at, end - at);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back(text);
    at = end + 1;
  }
  return lines;
}

void trim(std::string& row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
}

constexpr size_t kRowBytes = 8;

// One listing row: the line number, the address, up to eight bytes and the source text.
void row(std::string& out, uint64_t line, int address, std::string_view bytes, bool more,
         std::string_view text) {
  std::string r = format("%6" PRIu64, line);
  if (address >= 0) {
    r += format(" %04X %s", unsigned(address), std::string(bytes).c_str());
    if (more) r += '-';
  }
  if (!text.empty()) {
    r.resize(30, ' ');
    r.append(text);
  } else {
    trim(r);
  }
  out += r;
  out += '\n';
}

std::string hex(const std::vector<uint8_t>& image, uint64_t from, uint64_t to) {
  std::string out;
  for (uint64_t k = from; k < to; ++k) out += format("%02X", image[k]);
  return out;
}

std::string listing(const std::vector<std::string_view>& lines, const Recorder& rec,
                    const std::vector<uint8_t>& image, const std::vector<ListedDiagnostic>& diags,
                    uint64_t errors, uint64_t warnings) {
  std::string out;
  size_t s = 0, d = 0;
  const std::vector<Placed>& placed = rec.placed;
  for (uint64_t number = 1; number <= lines.size(); ++number) {
    std::string_view text = lines[number - 1];
    bool first_row = true;
    // The statements that begin on this line, in runs of bytes at consecutive addresses.
    while (s < placed.size() && placed[s].line < number) ++s;
    while (s < placed.size() && placed[s].line == number) {
      const Placed& p = placed[s];
      uint64_t end = s + 1 < placed.size() ? placed[s + 1].offset : image.size();
      ++s;
      if (end == p.offset) continue;
      if (p.reserved != 0 && end - p.offset == p.reserved) {
        row(out, number, p.address, format("00<rep %" PRIX32 "h>", p.reserved), false,
            first_row ? text : "");
        first_row = false;
        continue;
      }
      // The following statements join the run while their bytes follow on at the next address.
      uint64_t from = p.offset;
      uint16_t address = p.address;
      while (s < placed.size() && placed[s].line == number && placed[s].reserved == 0 &&
             placed[s].address == uint16_t(address + (end - from))) {
        end = s + 1 < placed.size() ? placed[s + 1].offset : image.size();
        ++s;
      }
      for (uint64_t at = from; at < end; at += kRowBytes) {
        uint64_t stop = std::min<uint64_t>(end, at + kRowBytes);
        row(out, number, uint16_t(address + (at - from)), hex(image, at, stop), stop < end,
            first_row ? text : "");
        first_row = false;
      }
    }
    if (first_row) row(out, number, -1, "", false, text);
    while (d < diags.size() && diags[d].line <= number) {
      out += format("******  %s: ", diags[d].error ? "error" : "warning") + diags[d].message + "\n";
      ++d;
    }
  }
  for (; d < diags.size(); ++d) {
    out += format("******  %s: ", diags[d].error ? "error" : "warning") + diags[d].message + "\n";
  }
  out += format("\n%zu line%s, %" PRIu64 " error%s, %" PRIu64 " warning%s, %zu byte%s\n",
                lines.size(), plural(lines.size()), errors, plural(errors), warnings,
                plural(warnings), image.size(), plural(image.size()));
  return out;
}

std::string map(const ListingOptions& options, const Assembler& a, const Recorder& rec,
                uint16_t origin, size_t image_size) {
  struct Entry {
    uint16_t address;
    bool variable;
    std::string_view name;
  };
  std::vector<Entry> entries;
  for (uint32_t e = 0; e < a.labels.size(); ++e) {
    entries.push_back({a.labels[e].address, rec.variable(e), a.labels.name(e)});
  }
  std::string out = "KORVEN symbol map\n\nSource file:  " + options.source_name + "\n";
  out += format("Origin:       %04X\nImage:        %zu byte%s\nSymbols:      %zu\n", origin,
                image_size, plural(image_size), entries.size());
  auto lines = [&](const char* title) {
    out += format("\n-- %s --\n\nAddress  Kind  Name\n", title);
    for (const Entry& e : entries) {
      out += format("%04X  %-4s  ", e.address, e.variable ? "data" : "code");
      out.append(e.name);
      out += '\n';
    }
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& x, const Entry& y) { return x.address < y.address; });
  lines("Symbols by address");
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& x, const Entry& y) { return x.name < y.name; });
  lines("Symbols by name");
  return out;
}

// A stream into memory, freed with the run.
struct Memstream {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  ~Memstream() {
    if (file) std::fclose(file);
    std::free(data);
  }
};

}  // namespace

bool apply_warning_option(ListingOptions& options, std::string_view argument) {
  if (argument == "-Werror") {
    options.werror = true;
    return true;
  }
  if (argument == "-Wall" || argument == "-Wnone") {
    options.disabled.clear();
    if (argument == "-Wnone")
      options.disabled.insert(std::begin(kWarningNames), std::end(kWarningNames));
    return true;
  }
  if (argument.substr(0, 2) != "-W") return false;
  std::string_view name = argument.substr(2);
  const bool off = name.substr(0, 3) == "no-";
  if (off) name.remove_prefix(3);
  if (std::find(std::begin(kWarningNames), std::end(kWarningNames), name) ==
      std::end(kWarningNames)) {
    return false;
  }
  if (off) {
    options.disabled.emplace(name);
  } else {
    options.disabled.erase(std::string(name));
  }
  return true;
}

ListingRun assemble_listing(std::string_view source, const ListingOptions& options) {
  auto a = std::make_unique<Assembler>();
  Recorder recorder(*a);
  Memstream image, console, diagnostics;
  if (!image.file || !console.file || !diagnostics.file) throw std::bad_alloc();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  a->out.open(image.file);
  image.file = nullptr;  // the run closes it
  a->console = console.file;
  a->diagnostics = diagnostics.file;
  a->observer = &recorder;
  a->t = std::time(nullptr);
  // In memory the run can only fail for want of memory; a part of a run is no listing.
  if (a->assemble() != 0) throw std::bad_alloc();
  // A stream in memory that cannot grow may also drop the bytes it still buffered when it is
  // closed, and its close reports no failure: the image holds every byte the run wrote, or none.
  if (image.size != a->out.count()) throw std::bad_alloc();
  recorder.finish();

  ListingRun run;
  run.image.assign(image.data, image.data + image.size);
  const std::vector<std::string_view> lines = split_lines(source);
  run.lines = lines.size();
  for (Pending& p : recorder.diagnostics()) {
    if (p.warning >= 0 && options.disabled.count(kWarningNames[p.warning])) continue;
    if (p.warning >= 0) p.message += " [-W" + std::string(kWarningNames[p.warning]) + "]";
    std::string text = format("%s:%" PRIu64 ": %s: ", options.source_name.c_str(), p.line,
                              p.error ? "error" : "warning") +
                       p.message;
    (p.error ? run.errors : run.warnings) += 1;
    run.diagnostics.push_back({p.line, p.error, std::move(p.message), std::move(text)});
  }
  run.listing = listing(lines, recorder, run.image, run.diagnostics, run.errors, run.warnings);
  const uint16_t origin = recorder.placed.empty() ? a->org : recorder.start;
  run.map = map(options, *a, recorder, origin, run.image.size());
  return run;
}

int exit_status(const ListingRun& run, const ListingOptions& options) {
  return run.errors != 0 || (options.werror && run.warnings != 0) ? 1 : 0;
}

}  // namespace korven
