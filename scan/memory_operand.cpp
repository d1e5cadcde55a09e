// Memory operands: the text between the brackets, taken apart into at most three terms joined
// by "+". A term is a literal, an address register or a name.

#include "assembler.h"
#include "scan/registers.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korven {

namespace {

// clang-format off
//                                         0     1     2     3
constexpr std::string_view adrregs[] = {"SI", "DI", "BP", "BX"};
// rm code of two address registers, in either order; -1 where the pair has none.
//                                  SI  DI  BP  BX
constexpr int8_t pair_rm[4][4] = {{-1, -1,  2,  0},   // SI
                                  {-1, -1,  3,  1},   // DI
                                  { 2,  3, -1, -1},   // BP
                                  { 0,  1, -1, -1}};  // BX
// clang-format on

// The index of a term in adrregs, 4 for none.
constexpr TwoLetterNames address_register(4, adrregs);

}  // namespace

int Assembler::read_memory(const Token& buf) {
  if (buf.back() != ']' || buf.size() < 2) {
    err(1);
    return 1;
  }
  strprocess(buf);
  return 0;
}

void Assembler::strprocess(const Token& buf) {
  addressing = 1;
  aregs = 0;
  forward = 0;
  badpair = 0;
  num = 0;
  num_from = From::kSet;
  const auto term = [this](std::string_view text) {
    if (text[0] == '0') {
      if (observer) observer->saw(now(), Observer::Seen::kLiteral, text, token_line);
      num = uint16_t(num + uint16_t(str_to_long(text)));
      nflag = 1;
      return;
    }
    if (aregs == 2) {
      err(2);  // a third term after two registers may only be a literal
      return;
    }
    uint16_t reg = address_register(text);
    if (aregs == 0) {
      r = reg;
    } else {
      r2 = reg;
    }
    if (reg < 4) {
      ++aregs;
      return;
    }
    // A name. One whose definition is still ahead in this pass gets the 16-bit displacement in
    // every pass, so the statement has one length in all three and the labels after it hold.
    const uint32_t entry = labels.find(text);
    if (entry == LabelTable::kMissing) {
      if (observer) observer->saw(now(), Observer::Seen::kMissingName, text, token_line);
      err(3);
      forward = 1;
      nflag = 1;
      return;
    }
    Label& label = labels[entry];
    label.read |= pass == 2;
    num = uint16_t(num + label.address);
    nflag = 1;
    if (label.definition >= definitions) forward = 1;
  };
  // The text between the brackets, read in place: the token buffers keep what they hold. It is a
  // few bytes, looked through here rather than handed to a library search. Each term runs to the
  // next "+", and whatever follows a third "+" is ignored.
  const char* const from = buf.data() + 1;
  const char* const end = buf.data() + buf.size() - 1;
  const auto each_term = [&] {
    const char* at = from;
    for (int k = 0; k < 3; ++k) {
      const char* plus = at;
      while (plus != end && *plus != '+') ++plus;
      if (plus != at) term(std::string_view(at, size_t(plus - at)));
      if (plus == end) break;
      at = plus + 1;
    }
  };
#if defined(__SSE2__)
  // Up to sixteen bytes, the usual operand, have their "+" signs found at once, with the end as
  // one more: a token's buffer holds more than the seventeen bytes read from its start. A "+"
  // left past the end by a longer token is never reached.
  static_assert(Token::kLeast >= 17);
  if (const size_t inner = size_t(end - from); inner <= 16) {
    const __m128i text = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    uint32_t stops = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(text, _mm_set1_epi8('+'))));
    stops |= uint32_t(1) << inner;
    size_t at = 0;
    for (int k = 0; k < 3; ++k, stops &= stops - 1) {
      const size_t stop = size_t(__builtin_ctz(stops));
      if (stop != at) term(std::string_view(from + at, stop - at));
      if (stop == inner) break;
      at = stop + 1;
    }
  } else {
    each_term();
  }
#else
  each_term();
#endif
  if (aregs == 2) {
    int8_t rm = pair_rm[r][r2];
    if (rm < 0) {
      err(3);
      badpair = 1;
    } else {
      n = rm;
    }
  }
}

}  // namespace korven
