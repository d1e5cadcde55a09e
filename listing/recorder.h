// The warnings' recorder: the observer that watches a run of the core, keeps its diagnostics,
// finds the pitfalls of the language in what the core reports, and hands each statement of the
// pass that writes the image to the listing.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembler.h"
#include "listing/listing.h"
#include "listing/render.h"

namespace korven {

// A growing array kept in chunks of 65,536, so that it never holds more than one chunk of room
// it does not use, and never copies itself to grow.
template <typename T>
class Chunked {
 public:
  size_t size() const { return size_; }
  size_t room() const { return room_; }  // the elements it holds without adding a chunk
  // The elements it grows by are zero: each chunk is zeroed as it is added.
  void grow(size_t n) {
    if (n <= size_) return;
    if (n > room_) add_chunks(n);
    size_ = n;
  }
  // grow(n) where the chunks hold n already.
  void cover(size_t n) {
    if (n > size_) size_ = n;
  }
  // One more element, set to v; push_fitting where the chunks hold it already.
  void push_fitting(T v) {
    chunks_[size_ >> kBits][size_ & kMask] = v;
    ++size_;
  }
  void push_back(T v) {
    if (size_ == room_) add_chunks(size_ + 1);
    chunks_[size_ >> kBits][size_ & kMask] = v;
    ++size_;
  }
  // Every element &= mask, chunk by chunk.
  void mask_all(T mask) {
    for (size_t c = 0; c << kBits < size_; ++c) {
      T* const at = chunks_[c].get();
      const size_t n = std::min(size_ - (c << kBits), size_t(1) << kBits);
      for (size_t k = 0; k < n; ++k) at[k] &= mask;
    }
  }
  T& operator[](size_t k) { return chunks_[k >> kBits][k & kMask]; }
  T operator[](size_t k) const { return chunks_[k >> kBits][k & kMask]; }
  // f(k, element k) for each of the first n elements (at most the size), chunk by chunk.
  template <typename F>
  void for_each(size_t n, F f) const {
    n = std::min(n, size_);
    for (size_t c = 0; c << kBits < n; ++c) {
      const T* const at = chunks_[c].get();
      const size_t first = c << kBits, m = std::min(n - first, size_t(1) << kBits);
      for (size_t k = 0; k < m; ++k) f(first + k, at[k]);
    }
  }
  void clear() {
    chunks_.clear();
    size_ = room_ = 0;
  }

 private:
  static constexpr unsigned kBits = 16;  // large enough to be given back when let go
  static constexpr size_t kMask = (size_t(1) << kBits) - 1;
  [[gnu::noinline]] void add_chunks(size_t n) {
    while (chunks_.size() << kBits < n)
      chunks_.push_back(std::make_unique<T[]>(size_t(1) << kBits));
    room_ = chunks_.size() << kBits;
  }
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
  size_t room_ = 0;  // the elements the chunks hold
};

// The line of every definition of pass 1, by its number. Lines only grow from one definition to
// the next, so each is kept as its distance from the one before in one byte (255: the line
// itself follows in eight), with the line and the place of every 64th beside: a byte or so a
// definition, where the lines themselves would take eight.
class LineLog {
 public:
  // The line can be added without a mark or room of its own.
  bool fits(uint64_t line) const { return unmarked(line) && bytes_.size() < bytes_.room(); }
  void add_fitting(uint64_t line) {
    bytes_.push_fitting(uint8_t(line - last_));
    last_ = line;
    ++count_;
  }
  void add(uint64_t line) {
    if (unmarked(line)) [[likely]] {
      bytes_.push_back(uint8_t(line - last_));
      last_ = line;
      ++count_;
    } else {
      add_marked(line);
    }
  }
  uint64_t line(uint32_t definition) const;
  uint32_t size() const { return count_; }

 private:
  static constexpr uint32_t kEvery = 64;
  // The line is a step of one byte from the last, and no mark is due.
  bool unmarked(uint64_t line) const { return count_ % kEvery != 0 && line - last_ < 255; }
  [[gnu::noinline]] void add_marked(uint64_t line);
  void byte(uint8_t b) { bytes_.push_back(b); }
  Chunked<uint8_t> bytes_;
  struct Mark {
    uint64_t line, at;
  };
  std::vector<Mark> marks_;
  uint64_t last_ = 0;
  uint32_t count_ = 0;
};

// The bytes that are digits of a number, 0 to 9 and A to F, as 1; every other byte 0. Numbers,
// so that the bytes of a short number are tested together without a branch.
inline constexpr std::array<uint8_t, 256> kHexDigit = [] {
  std::array<uint8_t, 256> is{};
  for (int c = '0'; c <= '9'; ++c) is[size_t(c)] = 1;
  for (int c = 'A'; c <= 'F'; ++c) is[size_t(c)] = 1;
  return is;
}();

class Recorder final : public Observer {
 public:
  // `listing` is null when no listing is written.
  Recorder(const ListingOptions& options, LabelView labels, ListingWriter* listing)
      : options_(options), labels_(labels), listing_(listing) {}

  // Notes the statement, and leaves what only some statements need to statement_in_pass.
  void statement(const Token& first, const Start& at) override {
    // The statements only listed are looked for past the quiet ones, which without a listing
    // are nearly all: a listed statement writes, a quiet one never does in pass 2.
    const uint32_t kind = kind_of(at);
    if (kind != quiet_) [[unlikely]] {
      if (kind != listed_) return statement_in_pass(first, at);
      return list(first, at);
    }
    record(first, at);
  }
  void diagnostic(const At& at, bool error, uint8_t number, const char* message) override;
  // A name defined once, where the table has it and the room for its flags and its line is there
  // already. The rest go to defined_in_full.
  void defined(const At& at, std::string_view name, uint16_t address, bool variable,
               uint32_t entry) override {
    const uint8_t pass = at.pass;
    if (pass == pass_ && entry < flags_.room()) [[likely]] {
      uint8_t& flags = flags_[entry];  // zero past the size
      // Neither met before in this pass nor defined again, so only kVariable may be set; and
      // where the pass writes the image, at the table's address.
      if ((flags & (kSeen | kRedefinedName)) == 0 &&
          (!writes_[pass] || labels_.address(entry) == address) &&
          (pass != 1 || lines_.fits(current_->line))) [[likely]] {
        if (pass == 1) {
          lines_.add_fitting(current_->line);
          flags = uint8_t(kSeen | (variable ? kVariable : 0));
        } else {
          // In pass 2 a variable holds the address of its own definition.
          flags |= uint8_t(kSeen | (pass == 2 && variable ? kVariable : 0));
        }
        if (entry >= next_entry_) next_entry_ = entry + 1;
        flags_.cover(size_t(entry) + 1);
        return;
      }
    }
    defined_in_full(at, name, address, variable, entry);
  }
  void reserved(const At& at, uint32_t bytes) override;
  // Most words it is told of are well written: numbers of upper-case hexadecimal digits, and names
  // further down. Those it lets pass here; the rest go to saw_in_full.
  void saw(const At& at, Seen what, std::string_view text, uint64_t token_line) override {
    if (at.pass == pass_) [[likely]] {
      if (what == Seen::kLiteral && hex_digits(text)) return;
      if (what == Seen::kMissingName && (text.empty() || text[0] < '0' || text[0] > '9')) return;
    }
    saw_in_full(at, what, text, token_line);
  }
  void pass_begins(uint8_t pass, bool writes, bool may_stop) override;
  bool wants_last_pass(size_t done) override;
  bool may_leave_out(bool seen) override;
  // Allows pass 2 to leave out statements where no listing is asked for: the diagnostics come
  // from the statements it runs, and the map needs only the label table, the kinds of its names
  // and the first address, which pass 1 gives for the statements pass 2 left out.
  void allow_leaving_out() { may_leave_out_ = !listing_; }
  void finished(const End& end) override;

  // A diagnostic of the run, as it is reported.
  struct Found {
    uint64_t line;
    uint64_t offset;  // the token it concerns
    bool error;
    std::string message;  // with the warning's name after a pitfall warning's
  };
  // The diagnostics of the run in the order of their lines: the core's and those of the last pass
  // that ran the whole source (the first, when the source ended inside a statement).
  std::vector<Found> diagnostics() const;

  // Whether the name of a label table entry is a DB or DW variable.
  bool variable(uint32_t entry) const {
    return entry < flags_.size() && (flags_[entry] & kVariable) != 0;
  }
  // Once the run is over: a byte for each of the table's `entries`, kVariableKind set where the
  // name is a variable, for the map to note its own things in beside.
  Chunked<uint8_t>& kinds_for_map(size_t entries) {
    flags_.grow(entries);
    flags_.mask_all(kVariable);
    return flags_;
  }

  // The address of the first statement of the pass that wrote the image; the origin when none did.
  uint16_t start() const { return written_ ? start_ : end_.org; }
  const End& end() const { return end_; }

 private:
  enum Warning : uint8_t;
  // The statement begun last: its first token (the first bytes of it, for the messages), where it
  // begins, and what kind of statement it is.
  // Every statement passes here, so it is kept to a few stores: whether it is a label is read
  // from the bytes kept when a message needs it.
  struct Current {
    static constexpr size_t kShort = 16;  // kept of every token; the rest of kKept of longer ones
    static constexpr size_t kKept = 48;
    char name[kKept];
    size_t size = 0;
    uint64_t line = 0, offset = 0;
    int16_t index = -1;       // its mnemonic, or -1
    bool long_label = false;  // a token longer than kShort that ends with a colon
    bool skipped = false;     // no mnemonic, label or directive
    bool dup_name = false;    // a DB or DW whose value is the word DUP: DUP written after a name
    bool label() const {      // a label definition
      if (index >= 0 || size == 0) return false;
      return size <= kShort ? name[size - 1] == ':' : long_label;
    }
  };
  enum class Kind : uint8_t { kNone, kInstruction, kPrefix, kLabel, kDirective, kSkipped };
  static Kind kind(const Current& c);
  static int operands(const Current& c);
  static std::string name(const Current& c);

  // A statement of a new pass, or one of a pass that writes the image: where the image begins,
  // pass 2's first statements for pass 3 to compare, the listing.
  [[gnu::noinline]] void statement_in_pass(const Token& first, const Start& at);
  // A statement of pass 2 that is only listed, and noted. Out of line, so that the usual
  // statement's path makes no call and saves no register.
  [[gnu::noinline]] void list(const Token& first, const Start& at) {
    listing_->statement(at.line, at.address, at.image);
    record(first, at);
  }
  void record(const Token& first, const Start& at) {
    Current* c = previous_;
    previous_ = current_;
    current_ = c;
    // The token keeps room for more than the bytes kept, so they can be copied whole.
    static_assert(Token::kLeast >= Current::kKept);
    std::memcpy(c->name, first.data(), Current::kShort);
    c->size = first.size();
    if (c->size > Current::kShort) [[unlikely]] {
      std::memcpy(c->name + Current::kShort, first.data() + Current::kShort,
                  Current::kKept - Current::kShort);
      c->long_label = first.back() == ':';
    }
    c->line = at.line;
    c->offset = at.offset;
    c->index = at.mnemonic;
    c->skipped = c->dup_name = false;
  }
  [[gnu::noinline]] void defined_in_full(const At& at, std::string_view name, uint16_t address,
                                         bool variable, uint32_t entry);
  // A name met again in this pass, or one whose address is not the table's.
  [[gnu::noinline]] void defined_again(uint8_t pass, std::string_view name, uint16_t address,
                                       bool variable, uint32_t entry);
  [[gnu::noinline]] void saw_in_full(const At& at, Seen what, std::string_view text,
                                     uint64_t token_line);
  // Whether every byte of `text` is a digit or one of A to F. Four to eight bytes are looked at
  // together, read in two overlapping halves that lie inside the text; fewer one by one.
  static bool hex_digits(std::string_view text) {
    const size_t n = text.size();
    if (n == 0 || n > 8) return hex_digits_one_by_one(text);
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    uint64_t w;
    if (n >= 4) {
      uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      w = low | uint64_t(high) << 32;
    } else {
      return (kHexDigit[p[0]] & kHexDigit[p[n / 2]] & kHexDigit[p[n - 1]]) != 0;
    }
    constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
    // With every byte below 80h, adding 80h - lo sets a byte's high bit where it is lo or more,
    // and adding 7Fh - hi where it is more than hi; no byte carries into the next.
    const auto within = [&](uint64_t lo, uint64_t hi) {
      return (w + (0x80 - lo) * kOnes) & ~(w + (0x7F - hi) * kOnes) & kHigh;
    };
    return (w & kHigh) == 0 && (within('0', '9') | within('A', 'F')) == kHigh;
  }
  static bool hex_digits_one_by_one(std::string_view text);
  void begin_pass(uint8_t pass);
  // Pass 3 runs whole: its placements and its listing stand, not pass 2's.
  void go_whole();
  // Gives the listing the diagnostics of pass 2, and the moved-label warnings found so far.
  void add_to_listing();
  void add(uint8_t pass, Found found, int warning, bool last = false);
  void pitfall(uint8_t pass, Warning w, std::string message);
  void pitfall(uint8_t pass, Warning w, std::string message, uint64_t line, uint64_t offset);
  void skipped(uint8_t pass, std::string_view word);
  void literal(uint8_t pass, std::string_view text);
  void value_word(uint8_t pass, std::string_view text);
  static std::string extra_operand(const Current& before, std::string_view word);
  static std::string number_advice(std::string_view text);

  const ListingOptions& options_;
  LabelView labels_;
  ListingWriter* listing_;
  uint8_t pass_ = 0;
  // The pass, and whether it writes the image, as kind_of reads them, of the statements that need
  // no more than to be recorded: those of this pass that write no image, and those of pass 1 once
  // its first is noted. kLoud where the next statement is to be looked at whole.
  static constexpr uint32_t kLoud = 0x10000;
  uint32_t quiet_ = kLoud;
  // Likewise of the statements that need no more than to be listed: those of pass 2 where it
  // writes the image and the listing, once its first statements are kept. kLoud: none yet.
  uint32_t listed_ = kLoud;
  // The pass and whether it writes, read as one number: the two bytes that begin a Start.
  static uint32_t kind_of(const Start& at) {
    static_assert(offsetof(Start, pass) == 0 && offsetof(Start, writes) == 1 && sizeof(bool) == 1);
    uint16_t kind;
    std::memcpy(&kind, &at, 2);
    return kind;
  }
  bool writes_[4] = {};   // by pass: it writes the image
  bool written_ = false;  // a pass that writes the image has had a statement
  uint16_t start_ = 0;
  uint8_t start_pass_ = 0;
  struct First {
    bool seen = false;
    uint16_t address = 0;
    uint64_t offset = 0;  // where it begins in the source
  } first_1_;             // pass 1's first statement, where pass 1 writes the image
  uint64_t errors_ = 0;   // the core's errors
  // Pass 2's first statements, which pass 3 must repeat exactly if it is to stop; whether pass 3
  // still may stop, and how many statements it has run.
  struct Head {
    uint64_t line, image;
    uint16_t address;
    uint32_t reserved;
  };
  std::vector<Head> head_;
  bool head_open_ = false;  // the statement begun last is in head_
  bool tentative_ = false;
  size_t statements_3_ = 0;
  uint32_t reserved_3_ = 0;     // what DUP reserved for pass 3's last statement
  std::vector<Found> moved_3_;  // pass 3's moved-label warnings while it may stop
  bool moved_listed_ = false;   // the listing of pass 2 shows a moved-label warning
  Current slots_[2];
  Current* current_ = &slots_[0];
  Current* previous_ = &slots_[1];
  bool unclosed_ = false;  // this pass met quoted text that runs to the end of the source
  std::vector<Found> found_[3];
  std::vector<Found> moved_;  // the moved-label warnings of the pass that writes the image
  End end_{};
  // By label table entry: the line of its first definition, whether it is a variable, whether
  // this pass has met it, and whether it is defined again.
  enum : uint8_t { kVariable = kVariableKind, kRedefinedName = 2, kSeen = 4 };
  // Pass 2 may leave out statements: no listing needs each of them, and pass 1 found
  // nothing that pass 2 might see another way (a pitfall, or a DB or DW value that may be a name).
  bool may_leave_out_ = false;
  uint32_t next_entry_ = 0;  // the entry after the last one this pass defined
  LineLog lines_;            // of the definitions of pass 1
  Chunked<uint8_t> flags_;
  uint64_t first_line(uint32_t entry) const { return lines_.line(labels_.definition(entry)); }
};

}  // namespace korven
