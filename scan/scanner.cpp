// The token scanner: the only reader of the source.
//
// A token is a run of bytes between whitespace or commas, or a stretch of quoted text. Line ends
// are whitespace like blanks, so statements are not bound to lines; the scanner still counts the
// line feeds, because every diagnostic prints the line it was raised on. It works on the block
// of source in memory, a run of ordinary bytes at a time.
#include <array>

#include "assembler.h"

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

}  // namespace

bool Assembler::iswhite(uint8_t c) {
  const uint8_t k = classes[c];
  if (k == kLineFeed) ++line;
  return k == kBlank || k == kLineFeed;
}

int Assembler::scanstr(Token& buf) {
  buf.clear();
  const bool fold = upper == 0;
  upper = 0;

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
  bool quoted = false;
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
      if (!in.more()) {
        // The end of the source ends the token, quoted or not.
        if (quoted && observer) observer->saw(Observer::Seen::kUnclosedQuote, buf);
        break;
      }
      continue;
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
      if (quoted && observer) observer->saw(Observer::Seen::kQuotedComment, buf);
      if (!in.skip_line()) {
        if (quoted && observer) observer->saw(Observer::Seen::kUnclosedQuote, buf);
        break;
      }
      ++line;
      if (!quoted) break;
    } else if (iswhite(c) && quoted) {
      buf.push_back('\n');  // of the whitespace, only a line feed stops the quoted run
    } else {
      break;  // whitespace or a comma: consumed, not stored
    }
  }
  return 0;
}

}  // namespace korven
