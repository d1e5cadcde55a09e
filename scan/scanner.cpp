// The token scanner: the only reader of the source.
//
// A token is a run of bytes between whitespace or commas, or a stretch of quoted text. Line ends
// are whitespace like blanks, so statements are not bound to lines; the scanner still counts the
// line feeds, because every diagnostic prints the line it was raised on. It works on the block
// of source in memory, a run of ordinary bytes at a time: on x86-64 sixteen bytes at once with
// SSE2, which every x86-64 processor has, and byte by byte near the end of a block, inside quoted
// text and on other targets.
#include <array>

#include "assembler.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVEN_SSE2 1
#endif

namespace korven {

namespace {

enum Class : uint8_t { kPlain, kBlank, kLineFeed, kComma, kComment, kQuote };

constexpr std::array<uint8_t, 256> classes = [] {
  std::array<uint8_t, 256> t{};
  t[' '] = t['\t'] = t['\r'] = kBlank;
  t['\n'] = kLineFeed;
  t[','] = kComma;
  t[';'] = kComment;
  t['"'] = kQuote;
  return t;
}();

constexpr std::array<uint8_t, 256> folded = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = uint8_t(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
  return t;
}();

// Appends [from, to) to the token, upper-cased unless the case is kept.
void append(Token& buf, const uint8_t* from, const uint8_t* to, bool fold) {
  if (from == to) return;
  char* out = buf.extend(size_t(to - from));
  if (fold) {
    for (const uint8_t* p = from; p < to; ++p) *out++ = char(folded[*p]);
  } else {
    for (const uint8_t* p = from; p < to; ++p) *out++ = char(*p);
  }
}

#ifdef KORVEN_SSE2
__m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i is(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
uint32_t bits(__m128i m) { return uint32_t(_mm_movemask_epi8(m)); }

// Blanks, tabs, carriage returns, line feeds and commas: what lies between tokens.
__m128i separators(__m128i v) {
  return _mm_or_si128(_mm_or_si128(_mm_or_si128(is(v, ' '), is(v, '\t')), is(v, '\r')),
                      _mm_or_si128(is(v, '\n'), is(v, ',')));
}

// "a" to "z" made upper case, every other byte kept. The letters are found with signed compares,
// after moving "a" to the bottom of the signed range.
__m128i folded16(__m128i v) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(char('a' + 128)));
  const __m128i letter = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 26)));
  return _mm_sub_epi8(v, _mm_and_si128(letter, _mm_set1_epi8(0x20)));
}

// The number of bits set in a 16-bit mask, without a branch and without the POPCNT instruction,
// which x86-64 does not guarantee.
unsigned count16(uint32_t m) {
  m = m - ((m >> 1) & 0x5555);
  m = (m & 0x3333) + ((m >> 2) & 0x3333);
  m = (m + (m >> 4)) & 0x0F0F;
  return (m + (m >> 8)) & 0x1F;
}

enum Fast { kDone, kBefore, kInside };

// The usual token, in one load: the whitespace before it, the token and the byte that ends it all
// lie in the sixteen bytes at the read position. kDone when the token is read; kBefore and
// kInside hand over to the byte loops before the token or inside it, with the line feeds read so
// far counted.
Fast scan16(Source& in, Token& buf, uint64_t& line, uint64_t& token_line, bool fold) {
  const uint8_t* p = in.pos();
  while (in.end() - p >= 16) {
    __m128i v = load16(p);
    const uint32_t between = bits(separators(v));
    const uint32_t feeds = bits(is(v, '\n'));
    if (between == 0xFFFF) {
      line += count16(feeds);
      p += 16;
      continue;
    }
    const uint32_t special = bits(_mm_or_si128(is(v, ';'), is(v, '"')));
    const unsigned start = unsigned(__builtin_ctz(~between));
    const uint32_t ends = (between | special) & (0xFFFFFFFEu << start);
    if ((special >> start & 1) || ends == 0) {
      // A comment, quoted text, or a token that goes on past these sixteen bytes.
      line += count16(feeds & ((1u << start) - 1));
      in.take(p + start);
      return kBefore;
    }
    const unsigned stop = unsigned(__builtin_ctz(ends));
    const unsigned length = stop - start;
    line += count16(feeds & ((1u << start) - 1));
    token_line = line;
    line += p[stop] == '\n';
    if (fold) v = folded16(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf.room(16) - start), v);
    buf.grow(length);
    if (special >> stop & 1) {
      in.take(p + stop);  // a comment or a quote right after the token's first bytes
      return kInside;
    }
    in.take(p + stop + 1);  // whitespace or a comma: consumed, not stored
    // The word from the register: the sixteen bytes shifted down to the token's first byte.
    using u128 = unsigned __int128;
    const uint64_t low = uint64_t(_mm_cvtsi128_si64(v));
    const uint64_t high = uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
    const u128 all = u128(high) << 64 | low;
    const unsigned kept = length < 8 ? length : 8;
    buf.set_word(uint64_t(all >> (8 * start)) & (~uint64_t(0) >> (64 - 8 * kept)));
    return kDone;
  }
  in.take(p);
  return kBefore;
}
#endif

}  // namespace

// Kept out of the scanner's loops: quoted text rarely holds a comment or reaches the end.
void Assembler::seen_in_quotes(Observer::Seen what, const Token& buf) {
  if (observer) observer->saw(what, buf);
}

bool Assembler::iswhite(uint8_t c) {
  const uint8_t k = classes[c];
  if (k == kLineFeed) ++line;
  return k == kBlank || k == kLineFeed;
}

int Assembler::scanstr(Token& buf) {
  buf.clear();
  const bool fold = upper == 0;
  upper = 0;
  bool quoted = false;
#ifdef KORVEN_SSE2
  switch (scan16(in, buf, line, token_line, fold)) {
  case kDone:
    return 0;
  case kInside:
    goto token;
  case kBefore:
    break;
  }
#endif

  // Whitespace, commas and comments before the token. Every line feed counts once, also the one
  // that ends a comment.
  for (;;) {
    const uint8_t* p = in.pos();
    const uint8_t* end = in.end();
    while (p < end && (classes[*p] == kComma || iswhite(*p))) ++p;
    in.take(p);
    if (p == end) {
      if (!in.more()) return 1;
      continue;
    }
    if (*p != ';') break;
    in.take(p + 1);
    if (!in.skip_line()) return 1;
    ++line;
  }

  token_line = line;
#ifdef KORVEN_SSE2
token:
#endif
  for (;;) {
    const uint8_t* p = in.pos();
    const uint8_t* end = in.end();
    const uint8_t* from = p;
    if (!quoted) {
      while (p < end && classes[*p] == kPlain) ++p;
    } else {
      // Inside quoted text blanks, tabs, line ends and commas are token bytes.
      while (p < end && *p != '"' && *p != ';' && *p != '\n') ++p;
    }
    append(buf, from, p, fold);
    if (p == end) {
      in.take(p);
      if (in.more()) continue;
      if (quoted) seen_in_quotes(Observer::Seen::kUnclosedQuote, buf);
      break;  // the end of the source ends the token, quoted or not
    }
    const uint8_t c = *p;
    in.take(p + 1);
    if (c == '"') {
      quoted = !quoted;
      buf.push_back('"');
    } else if (c == ';') {
      // Inside quoted text the rest of the line is dropped and the text goes on with the next
      // line. Outside it the comment ends the token, so a word written against a comment is
      // never glued to the first word of the next line.
      if (quoted) seen_in_quotes(Observer::Seen::kQuotedComment, buf);
      if (!in.skip_line()) {
        if (quoted) seen_in_quotes(Observer::Seen::kUnclosedQuote, buf);
        break;
      }
      ++line;
      if (!quoted) break;
    } else if (iswhite(c) && quoted) {
      // iswhite comes first on purpose: it counts the line feed, quoted or not.
      buf.push_back('\n');  // of the whitespace, only a line feed stops the quoted run
    } else {
      break;  // whitespace or a comma: consumed, not stored
    }
  }
  buf.set_word();
  return 0;
}

}  // namespace korven
