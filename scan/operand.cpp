// The operand reader: one operand, with the size and distance keywords before it, into the
// operand descriptor that the encoders and directives read next.
#include <iterator>

#include "assembler.h"
#include "scan/registers.h"

namespace korven {

namespace {

// Register tables are matched on the whole token; the names are two bytes, so a token of any
// other length is no register and a two-byte token is compared as one 16-bit number.
template <size_t N>
uint16_t register_number(const std::string_view (&names)[N], std::string_view token) {
  if (token.size() != 2) return 13;
  for (size_t k = 0; k < N; ++k) {
    if (names[k][0] == token[0] && names[k][1] == token[1]) return uint16_t(k);
  }
  return 13;
}

enum Keyword { kNone, kFar, kNear, kByte, kWord, kPtr };

constexpr Keyword keyword(std::string_view token) {
  switch (token.size()) {
  case 3:
    if (token == kw_far) return kFar;
    if (token == kw_ptr) return kPtr;
    return kNone;
  case 4:
    if (token == kw_near) return kNear;
    if (token == kw_byte) return kByte;
    if (token == kw_word) return kWord;
    return kNone;
  default:
    return kNone;
  }
}

// Every word of the keyword table is read as a keyword, each as a different one.
constexpr bool keywords_all_read() {
  bool seen[6] = {};
  for (std::string_view word : operand_keywords) {
    Keyword k = keyword(word);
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
  uint32_t value = 0, weight = 1;
  size_t first = literal.size() > 9 ? literal.size() - 8 : 1;
  for (size_t k = literal.size(); k-- > first;) {
    unsigned char c = static_cast<unsigned char>(literal[k]);
    if (c >= '0' && c <= '9') value += uint32_t(c - '0') * weight;
    if (c >= 'A' && c <= 'F') value += uint32_t(c - 'A' + 10) * weight;
    weight *= 16;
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
      if (observer) observer->saw(Observer::Seen::kLiteral, buf);
      uint32_t value = str_to_long(buf);
      if (FAR == 0) num = uint16_t(value);
      if (FAR == 1) lnum = value;
      nflag = 1;
      return 0;
    }
    // A register is recognised by its second letter first. A word with such a second letter that
    // is not in the table is a name, but it keeps the register class it seemed to have.
    if (!nflag && !addressing && buf.size() >= 2) {
      switch (buf[1]) {
      case 'X':
      case 'I':
      case 'S':
      case 'P':
        r = register_number(wordregs, buf);
        regs = 2;
        named = r == 13;
        return 0;
      case 'H':
      case 'L':
        r = register_number(byteregs, buf);
        regs = 8;
        named = r == 13;
        return 0;
      default:
        break;
      }
    }
    switch (keyword(buf)) {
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
