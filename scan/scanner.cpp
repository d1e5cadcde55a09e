// The token scanner: the only reader of the source.
//
// A token is a run of bytes between whitespace or commas, or a stretch of quoted text. Line ends
// are whitespace like blanks, so statements are not bound to lines; the scanner still counts the
// line feeds, because every diagnostic prints the line it was raised on.
#include "assembler.h"

namespace korven {

bool Assembler::iswhite(uint8_t c) {
  if (c == '\n') {
    ++line;
    return true;
  }
  return c == ' ' || c == '\t' || c == '\r';
}

int Assembler::scanstr(std::string& buf) {
  buf.clear();
  const bool fold = upper == 0;
  upper = 0;
  bool eof = false;
  // The end of the source is not a byte value: 0xFF read from the file is a token character.
  auto next = [&]() -> int {
    int b = in.get();
    if (b >= 0) return b;
    eof = true;
    return 0xFF;
  };

  int c = ' ';
  while (iswhite(uint8_t(c)) && !eof) {
    c = next();
    if (c == ',' && !eof) {
      c = ' ';
    } else if (c == ';' && !eof) {
      // A comment runs to the end of its line; its line feed stays as the current byte and is
      // counted by the test above.
      if (in.skip_line()) {
        c = '\n';
      } else {
        eof = true;
      }
    }
  }

  bool quoted = false;
  while (!eof) {
    // A line feed inside quoted text is stored, and still counted here, once.
    if (iswhite(uint8_t(c)) && !quoted) break;
    if (c == '"') quoted = !quoted;
    if (c == ';') {
      // Also inside quoted text: the rest of the line is dropped and the text goes on with the
      // next line. Outside it the comment ends the token, so a word written against a comment
      // is never glued to the first word of the next line.
      if (in.skip_line()) {
        ++line;
      } else {
        eof = true;
      }
      if (!quoted) break;
      c = next();
      continue;
    }
    if (c == ',' && !quoted) break;  // consumed, and not part of the token
    buf.push_back(char(fold && c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    c = next();
  }
  return eof && buf.empty() ? 1 : 0;
}

}  // namespace korven
