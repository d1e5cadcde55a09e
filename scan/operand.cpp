// The operand reader: one operand, with the size and distance keywords before it, into the
// operand descriptor that the encoders and directives read next.
#include <array>
#include <iterator>

#include "assembler.h"
#include "scan/registers.h"

namespace korven {

namespace {

// Register tables are matched on the whole token (13: none), by the second letter first: the row
// of that letter gives the register class, which a longer token keeps as well.
constexpr TwoLetterNames register_number(13, wordregs, byteregs);
static_assert(!register_number.mixed());
// The class of each row's registers: 2 for the word registers, 8 for the byte registers.
constexpr std::array<uint8_t, TwoLetterNames::kRows> register_class = [] {
  std::array<uint8_t, TwoLetterNames::kRows> t{};
  for (uint8_t row = 1; row < t.size(); ++row) t[row] = register_number.list(row) == 0 ? 2 : 8;
  return t;
}();
static_assert(register_class[register_number.row('X')] == 2);
static_assert(register_class[register_number.row('L')] == 8);
static_assert(register_number.number(register_number.row('S'), 'D') == 11);

// The value of each byte as a hexadecimal digit: the digits and the capitals A to F; any other
// byte is worth nothing.
constexpr std::array<uint8_t, 256> hex_digits = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
  return t;
}();

enum Keyword { kNone, kFar, kNear, kByte, kWord, kPtr };

// Compared as whole words: the keywords are three or four bytes.
constexpr Keyword keyword(uint64_t word, size_t size) {
  switch (size) {
  case 3:
    if (word == word_of(kw_far)) return kFar;
    if (word == word_of(kw_ptr)) return kPtr;
    return kNone;
  case 4:
    if (word == word_of(kw_near)) return kNear;
    if (word == word_of(kw_byte)) return kByte;
    if (word == word_of(kw_word)) return kWord;
    return kNone;
  default:
    return kNone;
  }
}

// Every word of the keyword table is read as a keyword, each as a different one.
constexpr bool keywords_all_read() {
  bool seen[6] = {};
  for (std::string_view word : operand_keywords) {
    Keyword k = keyword(word_of(word), word.size());
    if (k == kNone || seen[k]) return false;
    seen[k] = true;
  }
  return std::size(operand_keywords) == 5;
}
static_assert(keywords_all_read());

}  // namespace

// Every literal is hexadecimal and starts with 0, which is skipped. Any byte that is not an
// upper-case hexadecimal digit still takes a place, worth nothing; the weight wraps to 0 after
// eight places, so only the last eight characters count. Read from the front, each place shifts
// the ones before it up by four bits, and those more than eight places from the end leave the 32.
uint32_t str_to_long(std::string_view literal) {
  uint32_t value = 0;
  for (size_t k = 1; k < literal.size(); ++k) {
    value = value << 4 | hex_digits[static_cast<unsigned char>(literal[k])];
  }
  return value;
}

[[gnu::always_inline]] inline int Assembler::read_operand(Token& buf) {
  named = false;
  for (;;) {
    if (scanstr(buf) == 1) return 14;
    if (buf[0] == '[') return read_memory(buf);
    if (buf[0] == '0') {
      if (observer) observer->saw(now(), Observer::Seen::kLiteral, buf, token_line);
      uint32_t value = str_to_long(buf);
      if (FAR == 0) {
        num = uint16_t(value);
        num_from = From::kSet;
      } else {
        noted = true;  // num keeps what an earlier statement left, and DB, DW and ORG read it
      }
      if (FAR == 1) lnum = value;
      nflag = 1;
      return 0;
    }
    // A register is recognised by its second letter first. A word with such a second letter that
    // is not in the table is a name, but it keeps the register class it seemed to have.
    if (!nflag && !addressing && buf.size() >= 2) {
      if (const uint8_t row = register_number.row(uint8_t(buf[1]))) {
        // Row 0 holds no register: a longer token looks there, without a branch.
        r = register_number.number(buf.size() == 2 ? row : 0, uint8_t(buf[0]));
        regs = register_class[row];
        named = r == 13;
        return 0;
      }
    }
    if (const int result = read_word(buf); result != kKeyword) return result;
  }
}

int Assembler::chkstr(Token& buf) { return read_operand(buf); }

// A statement of two operands is the usual kind: its operands are read in one call.
int Assembler::read_operands() {
  const int first = read_operand(str2);
  if (first == 14) return 14;
  keep_first_operand();
  const int second = read_operand(str1);
  if (second == 14) return 14;
  return first == 1 || second == 1 ? 1 : 0;
}

int Assembler::read_word(const Token& buf) {
  switch (keyword(buf.word(), buf.size())) {
  case kFar:
    ++FAR;
    return kKeyword;
  case kNear:
    FAR = 0;
    return kKeyword;
  case kByte:
    align = uint8_t(align + 1);
    return kKeyword;
  case kWord:
    align = uint8_t(align + 3);
    return kKeyword;
  case kPtr:
    if (align != 1 && align != 3) {
      err(5);
      align = 2;
      return 1;  // the token after PTR is left for whatever reads next
    }
    align = align == 1 ? 2 : 5;
    return kKeyword;
  case kNone:
    break;
  }
  // A name. After a lone BYTE or WORD, or repeated size keywords, it needed a PTR.
  if (align != 0 && align != 2 && align != 5) {
    err(5);
    align = 0;
    return 1;
  }
  if (align == 0) align = 2;
  r = 13;
  named = true;
  return 0;
}

}  // namespace korven
