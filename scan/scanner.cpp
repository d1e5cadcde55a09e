// The token scanner: the only reader of the source.
//
// A token is a run of bytes between whitespace or commas, or a stretch of quoted text. Line ends
// are whitespace like blanks, so statements are not bound to lines; the scanner still counts the
// line feeds, because every diagnostic prints the line it was raised on. It works on the block
// of source in memory. On x86-64 (SSE2, which every x86-64 processor has) the classes of 64 bytes
// at a time are worked out once, one bit a byte, and the usual token is found in them with a few
// bit operations (scanstr); comments, quoted text, long tokens, the last 64 bytes of a block and
// other targets go byte by byte (scan_bytes).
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

// Blanks, tabs, carriage returns and commas: what lies between tokens, with the line feeds.
__m128i separators(__m128i v) {
  // The tab (0x09) and the carriage return (0x0D) are the only bytes that read 0x0D with bit 2 set.
  const __m128i tab_or_return = is(_mm_or_si128(v, _mm_set1_epi8(0x04)), '\r');
  return _mm_or_si128(_mm_or_si128(is(v, ' '), is(v, ',')), tab_or_return);
}

// "a" to "z" made upper case, every other byte kept. The letters are found with signed compares,
// after moving "a" to the bottom of the signed range.
__m128i folded16(__m128i v) {
  const __m128i shifted = _mm_sub_epi8(v, _mm_set1_epi8(char('a' + 128)));
  const __m128i letter = _mm_cmplt_epi8(shifted, _mm_set1_epi8(char(-128 + 26)));
  return _mm_sub_epi8(v, _mm_and_si128(letter, _mm_set1_epi8(0x20)));
}

// The bytes of a token's word that belong to a token of each length below sixteen.
constexpr std::array<uint64_t, 16> word_masks = [] {
  std::array<uint64_t, 16> t{};
  for (unsigned n = 0; n < 16; ++n) t[n] = n >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
  return t;
}();

// The number of bits set in a mask of line feeds, which has few: the POPCNT instruction is not
// there on every x86-64 processor.
unsigned count64(uint64_t m) {
  unsigned count = 0;
  for (; m; m &= m - 1) ++count;
  return count;
}

// The number of bits set in a 16-bit mask, without a branch and without the POPCNT instruction,
// which x86-64 does not guarantee.
unsigned count16(uint32_t m) {
  m = m - ((m >> 1) & 0x5555);
  m = (m & 0x3333) + ((m >> 2) & 0x3333);
  m = (m + (m >> 4)) & 0x0F0F;
  return (m + (m >> 8)) & 0x1F;
}

#endif

}  // namespace

// Kept out of the scanner's loops: quoted text rarely holds a comment or reaches the end.
void Assembler::seen_in_quotes(Observer::Seen what, const Token& buf) {
  if (observer) observer->saw(now(), what, buf, token_line);
}

bool Assembler::iswhite(uint8_t c) {
  const uint8_t k = classes[c];
  if (k == kLineFeed) ++line;
  return k == kBlank || k == kLineFeed;
}

// The usual token is found from the classes of the 64 bytes around it, worked out sixteen bytes
// at a time once for the ten or so tokens that lie in them: the whitespace before it, the token
// and the blank, line feed or comma that ends it are then found with a few bit operations. The
// token is stored with one load of sixteen bytes from where it starts, folded or not, and its word
// is taken from that register rather than read back from the bytes just stored. Anything else (a
// comment, quoted text, a token of sixteen bytes or more, long whitespace, a token that runs past
// the classified bytes, the last bytes of a block) goes to scan_more.
int Assembler::scanstr(Token& buf) {
  const bool fold = upper == 0;
  upper = 0;
#ifdef KORVEN_SSE2
  if (take_token(buf, fold)) return 0;
#endif
  return scan_more(buf, fold);
}

#ifdef KORVEN_SSE2
// The token at in.pos(), if the classified bytes hold it and it is the usual kind: no comment or
// quote before or in it, fewer than sixteen bytes, and ended by whitespace or a comma that lies in
// the classified bytes. False, with nothing taken, otherwise. Kept free of calls, so that it
// needs no registers saved.
inline bool Assembler::take_token(Token& buf, bool fold) {
  const uint8_t* first = in.kept();
  // Where the next byte lies in the classified bytes; compared as numbers, as `first` may be null
  // or lie after it (bytes classified in an earlier pass over a source in memory).
  const uint64_t k = uint64_t(uintptr_t(in.pos()) - uintptr_t(first));
  if (k >= 64) return false;
  const uint64_t later = chunk.starts >> k;  // never zero: the last byte is always a start
  const unsigned start = unsigned(k) + unsigned(__builtin_ctzll(later));
  // The token bytes from start on, to the first end, which lies in these bytes.
  const unsigned length = unsigned(__builtin_ctzll(chunk.ends >> start));
  // None (a comment or quoted text starts there, or the only start is the mark on the last byte),
  // or sixteen or more.
  if (length - 1 >= 15) return false;
  const unsigned stop = start + length;
  if ((chunk.starts >> stop & 1) != 0) return false;  // ";", the double quote, or the last byte
  // The line feeds before the token, among the bytes below the first start (found as the lowest
  // set bit and the bits below it: line feeds are never starts), and the one that ends it.
  uint64_t at = line;
  if (const uint64_t before = (chunk.feeds >> k) & (later ^ (later - 1))) at += count64(before);
  token_line = at;
  token_offset = chunk.at + start;
  line = at + (chunk.feeds >> stop & 1);
  __m128i token = load16(first + start);
  if (fold) token = folded16(token);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(buf.fresh()), token);
  buf.set_size(length);
  buf.set_word(uint64_t(_mm_cvtsi128_si64(token)) & word_masks[length]);
  in.take(first + stop + 1);  // whitespace or a comma: consumed, not stored
  return true;
}
#endif

// The usual token once the classified bytes are used up (every sixty bytes or so): the next 64
// are classified. Kept apart from the rest, so that this path needs few registers saved.
int Assembler::scan_more(Token& buf, bool fold) {
#ifdef KORVEN_SSE2
  const uint8_t* p = in.pos();
  const uint64_t offset = in.taken();
  const uint64_t k = uint64_t(uintptr_t(p) - uintptr_t(in.kept()));
  // A Chunk{} (a new pass, a seek) has no place in the source that the bytes could lie at.
  if ((k >= Chunk::kAhead || offset - k != chunk.at) && in.end() - p >= Chunk::kInMemory) {
    classify(p, offset);
    if (take_token(buf, fold)) return 0;
  }
#endif
  return scan_between(buf, fold);
}

// Everything else: comments and long whitespace between tokens, and the byte loops for the rest.
// The usual path has just failed on the bytes classified, if there are any.
int Assembler::scan_between(Token& buf, bool fold) {
  buf.clear();
#ifdef KORVEN_SSE2
  // Every round classifies anew, or takes bytes, or ends.
  for (bool tried = true;; tried = false) {
    const uint8_t* p = in.pos();
    const uint64_t offset = in.taken();
    uint64_t k = uint64_t(uintptr_t(p) - uintptr_t(in.kept()));
    // A Chunk{} (a new pass, a seek) has no place in the source that the bytes could lie at.
    if (k >= Chunk::kAhead || offset - k != chunk.at) {
      if (in.end() - p < Chunk::kInMemory) break;
      classify(p, offset);
      k = 0;
      tried = false;
    }
    if (!tried && take_token(buf, fold)) return 0;
    // What lies between here and the token, or the last byte.
    const uint8_t* first = in.kept();
    const uint64_t later = chunk.starts >> k;
    const unsigned start = unsigned(k) + unsigned(__builtin_ctzll(later));
    line += count64((chunk.feeds >> k) & ((later & (0 - later)) - 1));
    if (start >= Chunk::kAhead) {
      // A token here may run past these bytes (or this is the last byte, which may be no start):
      // classified anew from here.
      in.take(first + start);
      continue;
    }
    if (first[start] != ';') {
      in.take(first + start);  // quoted text or a long token: the byte loops take it from here
      break;
    }
    // A comment: dropped with its line feed, which counts one line. The classes show where the
    // line feed is when it lies in the classified bytes.
    if (const uint64_t after = chunk.feeds & (~uint64_t(1) << start)) {
      in.take(first + __builtin_ctzll(after) + 1);
    } else {
      in.take(first + start + 1);
      if (!in.skip_line()) return 1;
    }
    ++line;
  }
#endif
  return scan_bytes(buf, fold);
}

#ifdef KORVEN_SSE2
// The classes of the 64 bytes at p, which lie at `offset` in the source and are in memory with
// the sixteen after them.
inline void Assembler::classify(const uint8_t* p, uint64_t offset) {
  uint64_t between = 0, special = 0, feeds = 0;
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i v = load16(p + k);
    const __m128i lf = is(v, '\n');
    between |= uint64_t(bits(_mm_or_si128(separators(v), lf))) << k;
    special |= uint64_t(bits(_mm_or_si128(is(v, ';'), is(v, '"')))) << k;
    feeds |= uint64_t(bits(lf)) << k;
  }
  // A comment that follows whitespace and ends with a line feed in these bytes is whitespace up to
  // that line feed, which then counts as any other: the usual path steps over it. The first byte
  // follows whitespace too, as the scanner only stands between tokens. A ";" against a token ends
  // the token and counts its line feed with it, so it is left to scan_between, and so is all from
  // a quote after whitespace on. A ";" inside quoted text may still read as a comment here: the
  // byte loops that take quoted text skip from any ";" to its line feed, so they never stop in
  // bytes that read as whitespace here.
  for (uint64_t opens = special & (between << 1 | 1); opens != 0;) {
    const unsigned at = unsigned(__builtin_ctzll(opens));
    const uint64_t after = feeds & (~uint64_t(0) << at);
    if (p[at] != ';' || after == 0) break;
    const uint64_t comment = (after & (0 - after)) - (uint64_t(1) << at);
    between |= comment;
    opens &= ~comment;
  }
  in.keep(p);
  chunk = Chunk{offset, ~between | Chunk::kLast, between | special | Chunk::kLast, feeds};
}
#endif

int Assembler::scan_bytes(Token& buf, bool fold) {
  bool quoted = false;
  // Whitespace, commas and comments before the token. Every line feed counts once, also the one
  // that ends a comment.
  for (;;) {
    const uint8_t* p = in.pos();
    const uint8_t* end = in.end();
#ifdef KORVEN_SSE2
    // Long whitespace, sixteen bytes at a time.
    for (; end - p >= 16; p += 16) {
      const __m128i v = load16(p);
      if (bits(_mm_or_si128(separators(v), is(v, '\n'))) != 0xFFFF) break;
      line += count16(bits(is(v, '\n')));
    }
#endif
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
  token_offset = in.taken();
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
