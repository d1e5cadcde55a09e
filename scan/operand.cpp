// The operand reader: one operand, with the size and distance keywords before it, into the
// operand descriptor that the encoders and directives read next.
#include <array>
#include <iterator>

#include "assembler.h"
#include "scan/registers.h"

namespace korven {

namespace {

// The register a token of two bytes names, found by its second letter first: each second letter
// that ends a register name has a row, which gives the register class and, by the first letter,
// the register number (13: none). A longer token with such a second letter keeps the class.
struct RegisterRows {
  static constexpr uint8_t kNone = 13;
  std::array<uint8_t, 256> row{};  // 0 for a second letter that no register name ends with
  std::array<uint8_t, 7> kind{};   // 2 word register, 8 byte register
  std::array<std::array<uint8_t, 256>, 7> number{};
  bool clash = false;  // two classes of registers end with the same letter

  template <size_t W, size_t B>
  constexpr RegisterRows(const std::string_view (&words)[W], const std::string_view (&bytes)[B]) {
    for (auto& numbers : number) numbers.fill(kNone);
    add(words, 2);
    add(bytes, 8);
  }
  template <size_t N>
  constexpr void add(const std::string_view (&names)[N], uint8_t size) {
    for (size_t k = 0; k < N; ++k) {
      const uint8_t last = uint8_t(names[k][1]);
      if (row[last] == 0) {
        uint8_t rows = 0;
        for (uint8_t used : row) rows = used > rows ? used : rows;
        row[last] = uint8_t(rows + 1);
        kind[row[last]] = size;
      }
      clash |= kind[row[last]] != size;
      number[row[last]][uint8_t(names[k][0])] = uint8_t(k);
    }
  }
};
constexpr RegisterRows registers(wordregs, byteregs);
static_assert(!registers.clash);
static_assert(registers.kind[registers.row['X']] == 2 && registers.kind[registers.row['L']] == 8);
static_assert(registers.number[registers.row['S']]['D'] == 11);
static_assert([] {
  for (uint8_t number : registers.number[0])
    if (number != RegisterRows::kNone) return false;
  return true;
}());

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
// eight places, so only the last eight characters count.
// Read from the front, each place shifts the ones before it up by four bits: those more than eight
// places from the end leave the 32 bits.
uint32_t str_to_long(std::string_view literal) {
  uint32_t value = 0;
  for (size_t k = 1; k < literal.size(); ++k) {
    value = value << 4 | hex_digits[static_cast<unsigned char>(literal[k])];
  }
  return value;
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
      if (const uint8_t row = registers.row[uint8_t(buf[1])]) {
        // Row 0 holds no register: a longer token looks there, without a branch.
        r = registers.number[buf.size() == 2 ? row : 0][uint8_t(buf[0])];
        regs = registers.kind[row];
        named = r == registers.kNone;
        return 0;
      }
    }
    if (const int result = read_word(buf); result != kKeyword) return result;
  }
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
