// The warnings about the language's pitfalls, found in what the core reports as it runs.
#include "listing/recorder.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "driver/mnemonics.h"

namespace korven {

enum Recorder::Warning : uint8_t {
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
static_assert(std::size(kWarningNames) == 9);

namespace {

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

std::string number(uint64_t n) {
  char text[20];
  return std::string(text, decimal(text, n));
}

// Upper-case hexadecimal without leading zeros, or in four digits.
std::string hex(uint32_t n) {
  char text[8];
  size_t k = 0;
  do {
    text[k++] = "0123456789ABCDEF"[n & 15];
    n >>= 4;
  } while (n);
  std::reverse(text, text + k);
  return std::string(text, k);
}
std::string hex4(uint16_t n) {
  char text[4];
  korven::hex4(text, n);
  return std::string(text, 4);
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

}  // namespace

Recorder::Kind Recorder::kind(const Current& c) {
  if (c.skipped) return Kind::kSkipped;
  if (c.size == 0) return Kind::kNone;
  if (c.index >= 0) {
    // The prefixes apply to the next instruction: what follows them is meant as a mnemonic.
    const std::string_view m = op_8086[c.index];
    const bool prefix = m.substr(0, 3) == "REP" || m == "LOCK" || m.back() == ':';
    return prefix ? Kind::kPrefix : Kind::kInstruction;
  }
  return c.label() ? Kind::kLabel : Kind::kDirective;  // or kSkipped, which the core reports next
}

int Recorder::operands(const Current& c) {
  if (c.index >= 0) return op_8086_typ[c.index];
  return c.size == 3 && std::memcmp(c.name, "ORG", 3) == 0 ? 1 : 2;
}

// The first token as quote() gives it: the bytes kept of it are more than quote() shows.
std::string Recorder::name(const Current& c) {
  return quote(std::string_view(c.name, std::min(c.size, Current::kKept)));
}

void Recorder::begin_pass(uint8_t pass) {
  pass_ = pass;
  quiet_ = kLoud;
  next_entry_ = 0;
  flags_.mask_all(uint8_t(~kSeen));
  slots_[0] = slots_[1] = Current{};
  unclosed_ = false;
  if (pass == 3 && writes_[3] && !tentative_) moved_.clear();  // pass 3 places the labels now
}

void Recorder::pass_begins(uint8_t pass, bool writes, bool may_stop) {
  writes_[pass] = writes;
  tentative_ = pass == 3 && writes_[2] && may_stop;
  if (!listing_) return;
  const uint8_t listed = listing_->pass();
  listing_->pass_begins(pass, writes);
  // A listing that begins with pass 3 shows pass 2's diagnostics from its first line on.
  if (pass == 3 && listed == 0 && listing_->pass() == 3) add_to_listing();
}

void Recorder::add_to_listing() {
  std::vector<Found> core = found_[2];
  std::stable_sort(core.begin(), core.end(),
                   [](const Found& x, const Found& y) { return x.line < y.line; });
  for (const Found& f : core) listing_->add(f.line, f.error, f.message);
  if (errors_ == 0) {
    for (const Found& f : moved_) listing_->add(f.line, f.error, f.message, true);
  }
}

bool Recorder::wants_last_pass(size_t done) {
  if (done == 0) {
    return listing_ && listing_->pass() == 2 &&
           (listing_->late() || (moved_listed_ && errors_ > 0));
  }
  // Pass 3 would stop: its statements so far must be pass 2's, with the same bytes.
  const bool same = done == statements_3_ && done <= head_.size() &&
                    reserved_3_ == head_[done - 1].reserved &&
                    (!listing_ || listing_->same_at_stop());
  if (same) return false;
  go_whole();
  return true;
}

// Pass 2 leaves out only statements at which it stands where pass 1 stood, and runs every one
// that reported anything in pass 1 or may find a name that pass 1 did not (driver/replay.cpp). So
// where pass 1 found no pitfall, a statement left out would have given none in pass 2 either, and
// the diagnostics of the statements pass 2 runs are the whole pass's. A pass 1 that found a
// pitfall, or a DB or DW value that pass 2 might find as a name, has pass 2 run whole.
bool Recorder::may_leave_out(bool) { return may_leave_out_; }

void Recorder::go_whole() {
  tentative_ = false;
  moved_ = std::move(moved_3_);
  moved_3_.clear();
  if (!listing_ || !listing_->shadowing()) return;
  listing_->take_over();
  add_to_listing();
  listing_->replay();
}

void Recorder::statement_in_pass(const Token& first, const Start& at) {
  if (at.pass != pass_) begin_pass(at.pass);
  if (at.writes && at.pass == 1) {
    // Pass 1 writes the image where pass 2 may leave statements out; its image stands only if a
    // later pass runs. A pass 2 that left out its first statement stood there where pass 1 stood,
    // at the same address.
    if (!first_1_.seen) first_1_ = {true, at.address, at.offset};
  } else if (at.writes) {
    if (start_pass_ != at.pass) {
      const bool left_out = at.pass == 2 && first_1_.seen && at.offset != first_1_.offset;
      start_pass_ = at.pass;
      start_ = left_out ? first_1_.address : at.address;
      written_ = true;
    }
    const Head here{at.line, at.image, at.address, 0};
    head_open_ = at.pass == 2 && head_.size() < Assembler::kMarks;
    if (head_open_) head_.push_back(here);
    // The head is kept whole: the statements of pass 2 that follow are only listed.
    if (at.pass == 2 && !head_open_ && listing_) listed_ = kind_of(at);
    if (listing_) listing_->statement(at.line, at.address, at.image);
    if (at.pass == 3 && tentative_) {
      // Pass 3 may stop where it stands as pass 2 stood; until then its statements must repeat
      // pass 2's, or its own are the ones to show.
      const size_t k = statements_3_++;
      const bool same = k < head_.size() && head_[k].line == here.line &&
                        head_[k].image == here.image && head_[k].address == here.address &&
                        (k == 0 || head_[k - 1].reserved == reserved_3_) &&
                        !(listing_ && listing_->diverged());
      reserved_3_ = 0;
      if (!same) go_whole();
    } else if (at.pass == 3 && listing_ && listing_->shadowing()) {
      go_whole();
    }
  }
  const bool quiet = !at.writes || (at.pass == 1 && first_1_.seen);
  quiet_ = quiet ? kind_of(at) : kLoud;
  record(first, at);
}

void Recorder::add(uint8_t pass, Found found, int warning, bool last) {
  if (warning >= 0) {
    const std::string_view w = kWarningNames[warning];
    if (options_.disabled.count(w)) return;
    found.message += " [-W";
    found.message += w;
    found.message += ']';
  }
  if (listing_ && listing_->pass() == pass && pass == 2) {
    listing_->add(found.line, found.error, found.message, last);
  }
  found_[pass == 1 ? 1 : 2].push_back(std::move(found));
}

void Recorder::diagnostic(const At& at, bool error, uint8_t, const char* message) {
  if (error) ++errors_;
  add(at.pass, {current_->line, at.offset, error, message}, -1);
}

void Recorder::pitfall(uint8_t pass, Warning w, std::string message) {
  pitfall(pass, w, std::move(message), current_->line, current_->offset);
}

void Recorder::pitfall(uint8_t pass, Warning w, std::string message, uint64_t line,
                       uint64_t offset) {
  if (pass == 3) return;  // the earlier passes have seen it
  if (pass == 1) may_leave_out_ = false;
  add(pass, {line, offset, false, std::move(message)}, w);
}

void Recorder::defined_in_full(const At& at, std::string_view label, uint16_t address,
                               bool variable, uint32_t looked_up) {
  if (at.pass != pass_) begin_pass(at.pass);
  const uint8_t pass = at.pass;
  if (pass == 1) lines_.add(current_->line);
  // Passes 2 and 3 meet the names in the order pass 1 entered them: the entry after the one met
  // last is tried before the table is searched. Names are unique, so a match is the entry.
  uint32_t entry = looked_up;
  if (entry == kNotLookedUp) {
    if (next_entry_ < labels_.size() && labels_.name(next_entry_) == label) {
      entry = next_entry_;
    } else {
      entry = labels_.find(label);
    }
  }
  if (entry != LabelTable::kMissing && entry >= next_entry_) next_entry_ = entry + 1;
  if (entry == LabelTable::kMissing) return;  // a table that can take no more names
  flags_.grow(size_t(entry) + 1);             // the entries it grows by have no flags
  defined_again(pass, label, address, variable, entry);
}

void Recorder::defined_again(uint8_t pass, std::string_view label, uint16_t address, bool variable,
                             uint32_t entry) {
  uint8_t& flags = flags_[entry];
  if (pass == 1 && !(flags & kSeen)) {
    flags = uint8_t((flags & ~kVariable) | (variable ? kVariable : 0));
  }
  if (pass == 2 && variable) flags |= kVariable;  // the address it holds is this one's
  if ((flags & kSeen) && pass < 3) {
    flags |= kRedefinedName;
    if (variable) {
      const char* kind = name(*current_) == "DW" ? "DW" : "DB";
      pitfall(pass, kRedefined,
              quote(label) + " is already defined on line " + number(first_line(entry)) +
                  "; this " + kind +
                  " moves that definition here, for every use: give each name one definition");
    } else {
      pitfall(pass, kRedefined,
              quote(label) + " is already defined on line " + number(first_line(entry)) +
                  ", and every use finds that definition: give each name one definition");
    }
  }
  // Where the pass that writes the image puts a name, against where its uses go. After an error
  // the core drops statements in the second pass, which moves what follows: that is the error's
  // doing, and reported with it. A redefinition says it already.
  if (writes_[pass] && !(flags & (kSeen | kRedefinedName))) {
    const uint16_t table = labels_.address(entry);
    if (table != address) {
      Found f{current_->line, current_->offset, false,
              quote(labels_.name(entry)) + " is at " + hex4(address) +
                  " in the image, but its uses go to " + hex4(table) +
                  ": code before an ORG, or a statement whose length changed between passes, "
                  "moved it; put ORG first"};
      const std::string_view w = kWarningNames[kMovedLabel];
      if (!options_.disabled.count(w)) {
        f.message += " [-W";
        f.message += w;
        f.message += ']';
        if (pass == 3 && tentative_) {
          moved_3_.push_back(std::move(f));
        } else {
          if (listing_ && listing_->pass() == pass && !listing_->shadowing() && errors_ == 0) {
            listing_->add(f.line, false, f.message, true);
            moved_listed_ = moved_listed_ || pass == 2;
          }
          moved_.push_back(std::move(f));
        }
      }
    }
  }
  flags |= kSeen;
}

void LineLog::add_marked(uint64_t line) {
  if (count_ % kEvery == 0) marks_.push_back({line, bytes_.size()});
  const uint64_t step = line - last_;
  if (step < 255) {
    byte(uint8_t(step));
  } else {
    byte(255);
    for (unsigned k = 0; k < 8; ++k) byte(uint8_t(line >> (8 * k)));
  }
  last_ = line;
  ++count_;
}

uint64_t LineLog::line(uint32_t definition) const {
  if (definition >= count_) return 0;
  const Mark& mark = marks_[definition / kEvery];
  uint64_t line = mark.line;
  size_t at = mark.at;
  // The mark's own definition is kept as a step from the one before: read past it first.
  for (uint32_t k = definition / kEvery * kEvery;; ++k) {
    const uint8_t b = bytes_[at++];
    uint64_t next = line + b;
    if (b == 255) {
      next = 0;
      for (unsigned n = 0; n < 8; ++n) next |= uint64_t(bytes_[at++]) << (8 * n);
    }
    if (k == definition / kEvery * kEvery) next = mark.line;
    line = next;
    if (k == definition) return line;
  }
}

void Recorder::reserved(const At& at, uint32_t bytes) {
  if (!writes_[at.pass]) return;
  if (at.pass == 2 && head_open_) head_.back().reserved = bytes;
  if (at.pass == 3) reserved_3_ = bytes;
  if (listing_) listing_->reserved(bytes);
}

bool Recorder::hex_digits_one_by_one(std::string_view text) {
  return std::all_of(text.begin(), text.end(), hex_digit);
}

void Recorder::saw_in_full(const At& at, Seen what, std::string_view text, uint64_t token_line) {
  if (at.pass != pass_) begin_pass(at.pass);
  const uint8_t pass = at.pass;
  switch (what) {
  case Seen::kSkipped:
    skipped(pass, text);
    break;
  case Seen::kLiteral:
    literal(pass, text);
    break;
  case Seen::kMissingName:
    if (!text.empty() && decimal_digit(text[0])) {
      pitfall(pass, kNotHex,
              quote(text) + " is a name, not a number: numbers are hexadecimal and begin with 0" +
                  number_advice(text));
    }
    break;
  case Seen::kValueWord:
    value_word(pass, text);
    break;
  case Seen::kQuotedComment:
    pitfall(pass, kCommentInQuotes,
            "a \";\" inside quoted text starts a comment: the rest of the line is dropped and "
            "the text goes on with the next line; put the semicolon in a DB of its own "
            "(DB SEMI 03B)",
            at.line, at.offset);
    break;
  case Seen::kUnclosedQuote:
    unclosed_ = true;
    pitfall(pass, kUnterminated,
            "the source ends inside quoted text that begins here: close it with a double quote",
            token_line, at.offset);
    break;
  }
}

void Recorder::finished(const End& end) {
  end_ = end;
  // Pass 3 ran to the end without standing where pass 2 stood: its results stand.
  if (tentative_ && !end.skipped) go_whole();
  if (listing_ && listing_->shadowing() && !end.skipped) go_whole();
  if (end.ended) {
    pitfall(pass_, kUnterminated,
            "the source ends inside this " + name(*current_) +
                ", before all its tokens: the assembly stops in the first pass and the image is "
                "empty; complete the statement");
  }
}

std::vector<Recorder::Found> Recorder::diagnostics() const {
  const bool complete = end_.pass >= 2 || pass_ >= 2;
  std::vector<Found> out = found_[complete ? 2 : 1];
  if (complete && errors_ == 0) out.insert(out.end(), moved_.begin(), moved_.end());
  std::stable_sort(out.begin(), out.end(),
                   [](const Found& x, const Found& y) { return x.line < y.line; });
  return out;
}

std::string Recorder::number_advice(std::string_view text) {
  const std::string m = meant(text);
  if (!m.empty() && !std::all_of(text.begin(), text.end(), decimal_digit)) return "; write " + m;
  return ": sixteen is 010, ten is 0A";
}

void Recorder::skipped(uint8_t pass, std::string_view word) {
  const Current& before = *previous_;
  current_->skipped = true;
  if (unclosed_ && word[0] == '"') return;  // quoted text to the end: reported as such
  const Kind k = kind(before);
  if (k == Kind::kSkipped && before.line == current_->line) return;  // the same leftovers
  if ((k == Kind::kInstruction || k == Kind::kDirective) && before.line == current_->line) {
    pitfall(pass, kExtraOperand, extra_operand(before, word));
    return;
  }
  pitfall(pass, kUnknownWord,
          describe(word) +
              " is no mnemonic, label or directive: it is skipped, and so is the statement it "
              "begins; " +
              unknown_word_hint(word));
}

std::string Recorder::extra_operand(const Current& before, std::string_view word) {
  const std::string what = describe(word);
  const std::string n = name(before);
  if (n == "DB" || n == "DW") {
    if (before.dup_name) {
      return "DUP takes no name: " + n + " DUP defines a variable holding the byte 'D' and skips " +
             what + "; put a label before it (NAME:) and write " + n + " DUP count";
    }
    return n + " takes a name and one value: " + what +
           " and what follows it on the line are skipped; write one " + n +
           " with a name of its own for each value";
  }
  if (n == "RET" || n == "RETF" || n == "RETN") {
    return n + " takes no operand: " + what + " is skipped; the return with an operand is " + n +
           "_ " + quote(word);
  }
  if (n == "AAD" || n == "AAM") {
    return n + " takes no operand (its base is 10): " + what +
           " is skipped; with a base of your own, write " + n + "_ " + quote(word);
  }
  static const char* const takes[] = {"no operand", "one operand", "two operands"};
  return what + " is left over after " + n + ", which takes " + takes[operands(before)] +
         ": it is skipped as a statement of its own; remove it, or give it a mnemonic";
}

void Recorder::literal(uint8_t pass, std::string_view text) {
  if (std::all_of(text.begin(), text.end(), hex_digit)) return;
  const std::string m = meant(text);
  std::string message =
      quote(text) + " has a character that is no upper-case hexadecimal digit, and counts as " +
      hex(str_to_long(text)) + "h: numbers are hexadecimal with a leading 0 and no suffix";
  if (!m.empty()) message += "; write " + m;
  pitfall(pass, kNotHex, std::move(message));
}

void Recorder::value_word(uint8_t pass, std::string_view text) {
  if (text == "DUP") {
    current_->dup_name = true;
  } else if (text.size() > 1 && text[0] == '\'') {
    pitfall(pass, kSingleQuote,
            quote(text) +
                " is no character: single quotes have no meaning, and the byte is 27h, the quote "
                "itself; write the text in double quotes, or the number");
  } else if (text.size() > 1 && text[0] >= '1' && text[0] <= '9') {
    // A lone digit may well be meant as its character; 10 or 21H never is.
    pitfall(pass, kNotHex,
            quote(text) +
                " is no number, and its first character is the byte: numbers are hexadecimal and "
                "begin with 0" +
                number_advice(text));
  } else if (text.size() > 1) {
    // By the second pass every name is in the table, those defined further down too: pass 1 may
    // not find a name that pass 2 finds, so pass 2 runs whole.
    if (pass == 1) may_leave_out_ = false;
    if (labels_.find(text) != LabelTable::kMissing) {
      pitfall(pass, kNameInData,
              quote(text) + " in a " + name(*current_) +
                  " is not its address: a name as a DB or DW value is not looked up, and its "
                  "first character is the byte; store the address from the code (MOV WORD PTR "
                  "[VARIABLE], " +
                  quote(text) + ")");
    }
  }
}

}  // namespace korven
