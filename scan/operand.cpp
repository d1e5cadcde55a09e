// The operand reader: one operand, with the size and distance keywords before it, into the
// operand descriptor that the encoders and directives read next.
#include <array>
#include <iterator>

#include "assembler.h"
#include "scan/registers.h"

namespace korven {

namespace {

// Register tables are matched on the whole token (13: none). The second letter has already chosen
// the table: AL and AX, say, have entries of their own.
constexpr TwoLetterNames register_number(13, wordregs, byteregs);

// The value of each byte as a hexadecimal digit: the digits and the capitals A to F; any other
// byte is worth nothing.
constexpr std::array<uint8_t, 256> hex_digits = [] {
  std::array<uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[c] = uint8_t(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[c] = uint8_t(c - 'A' + 10);
  return t;
}();

// The register class a token seems to have by its second letter: X, I, S and P for the word
// registers, H and L for the byte registers.
constexpr std::array<uint8_t, 256> register_class = [] {
  std::array<uint8_t, 256> t{};
  t['X'] = t['I'] = t['S'] = t['P'] = 2;
  t['H'] = t['L'] = 8;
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
uint32_t str_to_long(std::string_view literal) {
  uint32_t value = 0;
  unsigned shift = 0;
  size_t first = literal.size() > 9 ? literal.size() - 8 : 1;
  for (size_t k = literal.size(); k-- > first; shift += 4) {
    value |= uint32_t(hex_digits[static_cast<unsigned char>(literal[k])]) << shift;
  }
  return value;
}

int Assembler::chkstr(Token& buf) {
  named = false;
  for (;;) {
    if (scanstr(buf) == 1) return 14;
    if (buf[0] == '[') {
      if (buf.back() != ']' || buf.size() < 2) {
        err(1);
        return 1;
      }
      strprocess(buf);
      return 0;
    }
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
      if (const uint8_t kind = register_class[uint8_t(buf[1])]) {
        r = register_number(buf);
        regs = kind;
        named = r == 13;
        return 0;
      }
    }
    switch (keyword(buf.word(), buf.size())) {
    case kFar:
      ++FAR;
      continue;
    case kNear:
      FAR = 0;
      continue;
    case kByte:
      align = uint8_t(align + 1);
      continue;
    case kWord:
      align = uint8_t(align + 3);
      continue;
    case kPtr:
      if (align != 1 && align != 3) {
        err(5);
        align = 2;
        return 1;  // the token after PTR is left for whatever reads next
      }
      align = align == 1 ? 2 : 5;
      continue;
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
}

}  // namespace korven
