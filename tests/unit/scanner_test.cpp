// Tokens, line counts and the operand descriptor, where the image cannot show them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"
#include "tests/support/kept_run.h"

namespace {

struct Token {
  std::string text;
  uint64_t line;  // the line counter once the token has been read
};

// Runs the scanner over a source until it reports the end.
std::vector<Token> tokens(const std::string& source, bool keep_case_first = false) {
  korven::Assembler a;
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  std::vector<Token> out;
  a.upper = keep_case_first ? 1 : 0;
  korven::Token buf;
  for (int guard = 0; guard < 1000 && a.scanstr(buf) == 0; ++guard) {
    out.push_back({std::string(std::string_view(buf)), a.line});
    uint64_t word = 0;  // the first eight bytes as the mnemonic lookup reads them
    std::memcpy(&word, buf.data(), buf.size() < 8 ? buf.size() : 8);
    EXPECT_EQ(buf.word(), word) << "the word of " << ::testing::PrintToString(out.back().text);
  }
  EXPECT_TRUE(buf.empty());
  return out;
}

// The same from a file read in blocks of `block` bytes.
std::vector<Token> file_tokens(const std::string& source, size_t block) {
  korven::Assembler a;
  std::FILE* file = std::tmpfile();
  std::fwrite(source.data(), 1, source.size(), file);
  std::rewind(file);
  EXPECT_TRUE(a.in.open_file(file, block));
  std::vector<Token> out;
  korven::Token buf;
  for (int guard = 0; guard < 10000 && a.scanstr(buf) == 0; ++guard) {
    out.push_back({std::string(std::string_view(buf)), a.line});
  }
  EXPECT_FALSE(a.in.failed());
  std::fclose(file);
  return out;
}

TEST(Scanner, EmptySourceEndsAtOnceAndKeepsEndingUntilRewound) {
  korven::Assembler a;
  a.in.open_memory(nullptr, 0);
  korven::Token buf;
  buf.push_back('x');
  EXPECT_EQ(a.scanstr(buf), 1);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(a.scanstr(buf), 1);
}

// A source, and every token it gives with the line counter once the token has been read.
struct ScanCase {
  const char* name;
  std::string source;
  bool keep_case_first;
  std::vector<Token> expected;
};

TEST(Scanner, TokensAndLines) {
  const ScanCase cases[] = {
      {"the line feed that ends a token is counted with it",
       "mov ax,bx\nNOP",
       false,
       {{"MOV", 1}, {"AX", 1}, {"BX", 2}, {"NOP", 2}}},
      {"a carriage return ends a token and its line feed comes with the next",
       "NOP\r\nHLT\r\n",
       false,
       {{"NOP", 1}, {"HLT", 2}}},
      {"a comment between tokens counts its line once",
       "NOP ; halt next\r\nHLT",
       false,
       {{"NOP", 1}, {"HLT", 2}}},
      {"a comment against a token ends it", "RET;done\nNEXT:", false, {{"RET", 2}, {"NEXT:", 2}}},
      {"quoted text keeps blanks, commas and its case when asked, for one token",
       "\"Hi, there\" x",
       true,
       {{"\"Hi, there\"", 1}, {"X", 1}}},
      {"a comment inside quoted text drops the rest of the line",
       "\"A;B\nC\"\n",
       false,
       {{"\"AC\"", 3}}},
      {"zero and high bytes are token characters",
       std::string("NOP\0X \x1A \xFF", 9),
       false,
       {{std::string("NOP\0X", 5), 1}, {"\x1A", 1}, {"\xFF", 1}}},
      {"an unclosed quote ends with the source",
       "\"never closed, ever",
       false,
       {{"\"NEVER CLOSED, EVER", 1}}},
  };
  for (const ScanCase& c : cases) {
    const auto got = tokens(c.source, c.keep_case_first);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].text, c.expected[k].text) << c.name << ", token " << k;
      EXPECT_EQ(got[k].line, c.expected[k].line) << c.name << ", token " << k;
    }
  }
}

TEST(Scanner, ATokenOfAnyLengthIsKeptWhole) {
  std::string word(100000, 'A');
  auto t = tokens(word + " B");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text.size(), word.size());
}

// The scanner's rules read the slow way, one byte at a time, straight from their statement: the
// reference the block scanner is held to.
std::vector<Token> reference_tokens(const std::string& source, bool keep_case_first) {
  std::vector<Token> out;
  uint64_t line = 1;
  size_t k = 0;
  bool keep = keep_case_first;
  auto white = [&](unsigned char c) {
    if (c == '\n') ++line;
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
  };
  auto comment = [&] {  // from the ";" to the line feed, which counts
    while (k < source.size() && source[k] != '\n') ++k;
    if (k < source.size()) {
      ++k;
      ++line;
    }
  };
  for (;;) {
    for (;;) {
      while (k < source.size() && (source[k] == ',' || white(source[k]))) ++k;
      if (k < source.size() && source[k] == ';') {
        ++k;
        comment();
        continue;
      }
      break;
    }
    if (k == source.size()) return out;
    std::string text;
    bool quoted = false;
    while (k < source.size()) {
      const unsigned char c = source[k++];
      if (c == '"') {
        quoted = !quoted;
        text += char(c);
      } else if (c == ';') {
        comment();
        if (!quoted) break;
      } else if (quoted || (c != ',' && !white(c))) {
        if (quoted && c == '\n') ++line;
        text += char(c);
      } else {
        break;
      }
    }
    if (!keep) {
      for (char& c : text) c = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
    }
    keep = false;
    out.push_back({text, line});
  }
}

// The scanner reads sixteen bytes at a time where it can and byte by byte near the end of the
// source, so every kind of byte is tried at every place in the sixteen: random sources from the
// bytes that mean something, with short and long runs, against the rules read byte by byte.
TEST(Scanner, BlockScannerFollowsTheRulesAtEveryPosition) {
  const std::string alphabet[] = {" ",
                                  "\t",
                                  "\r",
                                  "\n",
                                  ",",
                                  ";",
                                  "\"",
                                  "a",
                                  "Z",
                                  "z",
                                  "{",
                                  "`",
                                  "@",
                                  "0",
                                  std::string(1, '\0'),
                                  "\xFF",
                                  "\x9F",
                                  "mov",
                                  "    ",
                                  "\r\n",
                                  "LOOPNE",
                                  "ABCDEFGHIJKLMNOPQ",
                                  " ; a comment with \"a quote\" ; and more\n"};
  uint64_t state = 12345;
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  };
  for (int round = 0; round < 20000; ++round) {
    std::string source;
    const uint32_t pieces = next() % (round % 4 == 0 ? 120 : 24);
    for (uint32_t k = 0; k < pieces; ++k) source += alphabet[next() % std::size(alphabet)];
    const bool keep = next() % 4 == 0;
    const auto expected = reference_tokens(source, keep);
    const auto got = tokens(source, keep);
    ASSERT_EQ(got.size(), expected.size()) << "source: " << ::testing::PrintToString(source);
    for (size_t k = 0; k < got.size(); ++k) {
      ASSERT_EQ(got[k].text, expected[k].text)
          << "token " << k << " of " << ::testing::PrintToString(source);
      ASSERT_EQ(got[k].line, expected[k].line)
          << "token " << k << " of " << ::testing::PrintToString(source);
    }
  }
}

void expect_tokens(const std::vector<Token>& got, const std::vector<Token>& expected,
                   const std::string& what) {
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].text, expected[k].text) << what << ", token " << k;
    ASSERT_EQ(got[k].line, expected[k].line) << what << ", token " << k;
  }
}

// The usual token is taken from the classes of the 64 bytes around it, and a token that runs past
// them, whitespace that reaches 48 bytes into them, or bytes that run out before 80 (the 64 and a
// load of sixteen from the last of them) send the scanner to classify anew or to read byte by
// byte. So a token, quoted text or a comment that ends up to 90 bytes before the end of a block or
// of the source, from memory and from a file.
TEST(Scanner, ItemsEndingNearTheEndOfABlockOrTheSource) {
  constexpr size_t kBlock = 256;
  const std::string items[] = {"WORD",
                               "\"quoted, text\"",
                               ";a comment\n",
                               "[BX+SI]",
                               "LONGERTHANSIXTEENBYTES",
                               "X;glued\nY",
                               "\"in ;quotes\nY\"",
                               " ;;a comment, \"quoted\";\n"};
  const std::string fillers[] = {" ", "\n", ", ", "\r\n", "\t;c\n"};
  for (const std::string& item : items) {
    for (size_t before = 0; before <= 90; ++before) {
      for (size_t f = 0; f < std::size(fillers); ++f) {
        // Tokens up to the item, the item, then `before` bytes to the end of the block.
        std::string head;
        for (size_t k = 0; head.size() < 100 + f * 7; ++k) head += k % 3 ? "AB " : "CD\n";
        std::string tail = fillers[f];
        while (tail.size() < before) tail += tail.size() % 5 == 4 ? "\n" : "Q";
        tail.resize(before);
        std::string source = head + item + tail;
        const std::string what = "item " + ::testing::PrintToString(item) + ", " +
                                 std::to_string(before) + " bytes before the end, filler " +
                                 std::to_string(f);
        expect_tokens(tokens(source), reference_tokens(source, false), what + ", memory");
        // The same bytes ending a block of a longer file.
        source.insert(0, kBlock - (source.size() % kBlock), ' ');
        const std::string longer = source + "NEXT ONE\nLAST";
        expect_tokens(file_tokens(longer, kBlock), reference_tokens(longer, false),
                      what + ", file");
        expect_tokens(file_tokens(source, kBlock), reference_tokens(source, false),
                      what + ", file end");
      }
    }
  }
}

// The classes are kept for bytes at one place in the block, and a block read in their place holds
// other bytes there. Quoted text or a long token, read byte by byte across the end of a block,
// leaves the scanner in the next block at every place of the bytes it classified last.
TEST(Scanner, TextReadAcrossABlockLeavesNoClassesBehind) {
  constexpr size_t kBlock = 256;
  for (const char* open : {"\"", "Q"}) {
    for (size_t into = 0; into < 80; ++into) {
      std::string source = "AB CD EF GH ";
      source += open;
      source += std::string(kBlock + into - source.size() - 2, 'x');
      if (*open == '"') source += '"';
      source += " WORD1 WORD2\tWORD3\nWORD4 ; a comment\nWORD5 WORD6 WORD7 WORD8 WORD9 WORD10\n";
      source += std::string(100, 'z') + "\n";
      const std::string what = std::string(open) + " text ending " + std::to_string(into) +
                               " bytes into the second block";
      expect_tokens(file_tokens(source, kBlock), reference_tokens(source, false), what);
    }
  }
}

// 64 line feeds are one whole classified chunk: the diagnostic after them carries the line the
// rules give, wherever the chunk begins.
TEST(Scanner, BlankLinesFillingAChunkThenADiagnostic) {
  for (size_t shift = 0; shift < 64; ++shift) {
    for (size_t blank : {63, 64, 65, 128}) {
      const std::string source =
          std::string(shift, ' ') + "NOP\n" + std::string(blank, '\n') + "ADD AX, BL\nNOP\n";
      korven::Assembler a;
      a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
      const auto run = korven::testing::run_kept(a);
      const auto reference = reference_tokens(source, false);
      ASSERT_GE(reference.size(), 4u);
      // The error is raised once BL, the fourth token, has been read.
      EXPECT_EQ(run.diagnostics, "error:" + std::to_string(reference[3].line) + ":Syntax.\n")
          << shift << " blanks before, " << blank << " line feeds";
    }
  }
}

// The operand reader, one operand at a time on a fresh run.
struct Operand : korven::Assembler {
  std::string source;
  int result = -1;
  explicit Operand(std::string text) : source(std::move(text)) {
    pass = 2;  // the pass that reports
    diagnostics = std::tmpfile();
    in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
    result = chkstr(str2);
  }
  ~Operand() { std::fclose(diagnostics); }
};

// An operand and the fields of the descriptor it leaves.
struct OperandCase {
  const char* source;
  std::vector<std::pair<const char*, int64_t>> fields;
};

int64_t field(const Operand& o, std::string_view name) {
  if (name == "r") return o.r;
  if (name == "r2") return o.r2;
  if (name == "n") return o.n;
  if (name == "regs") return o.regs;
  if (name == "align") return o.align;
  if (name == "num") return o.num;
  if (name == "lnum") return o.lnum;
  if (name == "nflag") return o.nflag;
  if (name == "FAR") return o.FAR;
  if (name == "addressing") return o.addressing;
  if (name == "aregs") return o.aregs;
  if (name == "badpair") return o.badpair;
  if (name == "numerrors") return int64_t(o.numerrors);
  if (name == "result") return o.result;
  ADD_FAILURE() << "no field " << name;
  return -1;
}

TEST(Operand, DescriptorFields) {
  const OperandCase cases[] = {
      // Registers and names that look like them.
      {"AX", {{"r", 0}, {"regs", 2}}},
      {"ds", {{"r", 11}}},
      {"BH", {{"r", 7}, {"regs", 8}}},
      {"SIZE", {{"r", 13}, {"regs", 2}, {"align", 0}}},  // a register-like name skips the size rule
      {"VAR", {{"r", 13}, {"regs", 0}, {"align", 2}}},
      // Far literals go to the wide value.
      {"FAR 0F000FFF0", {{"lnum", 0xF000FFF0}, {"FAR", 1}, {"nflag", 1}, {"num", 0}}},
      {"FAR FAR 01234", {{"lnum", 0}, {"num", 0}, {"nflag", 1}}},
      {"FAR NEAR 05", {{"FAR", 0}, {"num", 5}}},
      // Size keywords.
      {"BYTE PTR [BX]", {{"align", 2}, {"addressing", 1}}},
      {"WORD PTR VAR", {{"align", 5}, {"r", 13}}},
      {"PTR [BX]", {{"result", 1}, {"align", 2}, {"numerrors", 1}}},
      {"BYTE VAR", {{"result", 1}, {"align", 0}}},
      {"BYTE [BX]", {{"result", 0}, {"align", 1}}},
      {"[BX", {{"result", 1}, {"addressing", 0}}},
      {"FAR", {{"result", 14}}},
      // Memory operands.
      {"[DI+BP+010]", {{"aregs", 2}, {"r", 1}, {"r2", 2}, {"n", 3}, {"num", 0x10}, {"nflag", 1}}},
      {"[0100]", {{"aregs", 0}, {"num", 0x100}}},
      {"[]", {{"aregs", 0}, {"nflag", 0}, {"addressing", 1}}},
      {"[SI+DI]", {{"badpair", 1}, {"numerrors", 1}}},
  };
  for (const OperandCase& c : cases) {
    const Operand o(c.source);
    for (const auto& [name, value] : c.fields) {
      EXPECT_EQ(field(o, name), value) << c.source << ": " << name;
    }
  }
}

}  // namespace
