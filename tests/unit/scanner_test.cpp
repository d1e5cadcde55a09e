// Tokens, line counts and the operand descriptor, where the image cannot show them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "assembler.h"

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

TEST(Scanner, EmptySourceEndsAtOnceAndKeepsEndingUntilRewound) {
  korven::Assembler a;
  a.in.open_memory(nullptr, 0);
  korven::Token buf;
  buf.push_back('x');
  EXPECT_EQ(a.scanstr(buf), 1);
  EXPECT_TRUE(buf.empty());
  EXPECT_EQ(a.scanstr(buf), 1);
}

TEST(Scanner, TheLineFeedThatEndsATokenIsCountedWithIt) {
  auto t = tokens("mov ax,bx\nNOP");
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].text, "MOV");
  EXPECT_EQ(t[1].text, "AX");
  EXPECT_EQ(t[2].text, "BX");
  EXPECT_EQ(t[1].line, 1u);
  EXPECT_EQ(t[2].line, 2u);
  EXPECT_EQ(t[3].text, "NOP");
}

TEST(Scanner, CarriageReturnEndsATokenAndItsLineFeedComesWithTheNext) {
  auto t = tokens("NOP\r\nHLT\r\n");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].line, 1u);
  EXPECT_EQ(t[1].line, 2u);
}

TEST(Scanner, ACommentBetweenTokensCountsItsLineOnce) {
  auto t = tokens("NOP ; halt next\r\nHLT");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[1].text, "HLT");
  EXPECT_EQ(t[1].line, 2u);
}

TEST(Scanner, ACommentAgainstATokenEndsIt) {
  auto t = tokens("RET;done\nNEXT:");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "RET");
  EXPECT_EQ(t[0].line, 2u);
  EXPECT_EQ(t[1].text, "NEXT:");
}

TEST(Scanner, QuotedTextKeepsBlanksAndCommasAndCaseWhenAsked) {
  auto t = tokens("\"Hi, there\" x", true);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "\"Hi, there\"");
  EXPECT_EQ(t[1].text, "X");  // the flag holds for one token only
}

TEST(Scanner, ACommentInsideQuotedTextDropsTheRestOfTheLine) {
  auto t = tokens("\"A;B\nC\"\n");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "\"AC\"");
  EXPECT_EQ(t[0].line, 3u);
}

TEST(Scanner, ZeroAndHighBytesAreTokenCharacters) {
  auto t = tokens(std::string("NOP\0X \x1A \xFF", 9));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, std::string("NOP\0X", 5));
  EXPECT_EQ(t[1].text, "\x1A");
  EXPECT_EQ(t[2].text, "\xFF");
}

TEST(Scanner, AnUnclosedQuoteEndsWithTheSource) {
  auto t = tokens("\"never closed, ever");
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].text, "\"NEVER CLOSED, EVER");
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
                                  "ABCDEFGHIJKLMNOPQ"};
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

TEST(Operand, RegistersAndNamesThatLookLikeThem) {
  Operand ax("AX");
  EXPECT_EQ(ax.r, 0);
  EXPECT_EQ(ax.regs, 2);
  Operand ds("ds");
  EXPECT_EQ(ds.r, 11);
  Operand bh("BH");
  EXPECT_EQ(bh.r, 7);
  EXPECT_EQ(bh.regs, 8);
  Operand size("SIZE");
  EXPECT_EQ(size.r, 13);
  EXPECT_EQ(size.regs, 2);
  EXPECT_EQ(size.align, 0);  // a register-like name skips the size rule
  Operand var("VAR");
  EXPECT_EQ(var.r, 13);
  EXPECT_EQ(var.regs, 0);
  EXPECT_EQ(var.align, 2);
}

TEST(Operand, FarLiteralsGoToTheWideValue) {
  Operand far("FAR 0F000FFF0");
  EXPECT_EQ(far.lnum, 0xF000FFF0u);
  EXPECT_EQ(far.FAR, 1);
  EXPECT_EQ(far.nflag, 1);
  EXPECT_EQ(far.num, 0);
  Operand twice("FAR FAR 01234");
  EXPECT_EQ(twice.lnum, 0u);
  EXPECT_EQ(twice.num, 0);
  EXPECT_EQ(twice.nflag, 1);
  Operand near("FAR NEAR 05");
  EXPECT_EQ(near.FAR, 0);
  EXPECT_EQ(near.num, 5);
}

TEST(Operand, SizeKeywords) {
  Operand byte_ptr("BYTE PTR [BX]");
  EXPECT_EQ(byte_ptr.align, 2);
  EXPECT_EQ(byte_ptr.addressing, 1);
  Operand word_ptr("WORD PTR VAR");
  EXPECT_EQ(word_ptr.align, 5);
  EXPECT_EQ(word_ptr.r, 13);
  Operand ptr("PTR [BX]");
  EXPECT_EQ(ptr.result, 1);
  EXPECT_EQ(ptr.align, 2);
  EXPECT_EQ(ptr.numerrors, 1u);
  Operand byte_var("BYTE VAR");
  EXPECT_EQ(byte_var.result, 1);
  EXPECT_EQ(byte_var.align, 0);
  Operand byte_mem("BYTE [BX]");
  EXPECT_EQ(byte_mem.result, 0);
  EXPECT_EQ(byte_mem.align, 1);
  Operand open("[BX");
  EXPECT_EQ(open.result, 1);
  EXPECT_EQ(open.addressing, 0);
  Operand end("FAR");
  EXPECT_EQ(end.result, 14);
}

TEST(Operand, MemoryOperandFields) {
  Operand pair("[DI+BP+010]");
  EXPECT_EQ(pair.aregs, 2);
  EXPECT_EQ(pair.r, 1);
  EXPECT_EQ(pair.r2, 2);
  EXPECT_EQ(pair.n, 3);
  EXPECT_EQ(pair.num, 0x10);
  EXPECT_EQ(pair.nflag, 1);
  Operand direct("[0100]");
  EXPECT_EQ(direct.aregs, 0);
  EXPECT_EQ(direct.num, 0x100);
  Operand empty("[]");
  EXPECT_EQ(empty.aregs, 0);
  EXPECT_EQ(empty.nflag, 0);
  EXPECT_EQ(empty.addressing, 1);
  Operand bad("[SI+DI]");
  EXPECT_EQ(bad.badpair, 1);
  EXPECT_EQ(bad.numerrors, 1u);
}

}  // namespace
