// The listing library over every source the other tests have: the image must be korven's, byte
// for byte, and the listing must read back as that image. Then the diagnostics editors read,
// line by line, and one case for each pitfall warning.
#include "listing/listing.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "assembler.h"
#include "listing_check.h"
#include "tests/support/kept_run.h"

namespace {

struct Source {
  std::string name, text;
};

// The image korven writes for a source, run in memory as the case runner does.
std::string korven_image(const std::string& source) {
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  return korven::testing::run_kept(*a).image;
}

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        out.push_back(dir + "/" + name);
      }
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The sources of the case tables: a "case" line, then the source indented by two blanks, each
// line fed with a line feed; \r \n \t \\ and \xHH write bytes, and a lone backslash at the end
// of a line leaves out its line feed.
std::vector<Source> case_sources(const std::string& dir) {
  std::vector<Source> out;
  for (const std::string& path : files_in(dir, ".cases")) {
    std::istringstream in(read(path));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("case ", 0) == 0) {
        out.push_back({path + ": " + line.substr(5), ""});
        continue;
      }
      if (out.empty() || line.rfind("  ", 0) != 0) continue;
      std::string& s = out.back().text;
      bool feed = true;
      for (size_t k = 2; k < line.size(); ++k) {
        if (line[k] != '\\') {
          s += line[k];
        } else if (k + 1 == line.size()) {
          feed = false;
        } else {
          char e = line[++k];
          if (e == 'x' && k + 2 < line.size()) {
            s += char(hex_digit(line[k + 1]) * 16 + hex_digit(line[k + 2]));
            k += 2;
          } else {
            s += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
          }
        }
      }
      if (feed) s += '\n';
    }
  }
  return out;
}

korven::ListingOptions named(const char* name) {
  korven::ListingOptions o;
  o.source_name = name;
  return o;
}

void expect_same_image_and_consistent_listing(const Source& s) {
  const korven::ListingRun run = korven::assemble_listing(s.text, named("t.asm"));
  EXPECT_TRUE(std::string(run.image.begin(), run.image.end()) == korven_image(s.text)) << s.name;
  EXPECT_EQ(listing_check::check(s.text, run), "") << s.name;
}

// The run korven-list makes: the source and the image in files, where pass 2 writes the image
// and the listing, and pass 3 is followed in the shadow and left out where it repeats pass 2.
struct FileRun {
  std::string image, listing, map;
  std::vector<std::string> diagnostics;
  uint64_t lines = 0;
};

// What a run from files is asked for. Without a listing, pass 2 may leave out statements, as
// korven's does.
enum class Asked { kAll, kImage, kImageAndMap };

FileRun run_from_files(const std::string& text, size_t block_padding = 0,
                       Asked asked = Asked::kAll) {
  std::FILE* source = std::tmpfile();
  std::FILE* image = std::tmpfile();
  const std::string padded = text + std::string(block_padding, '\n');
  std::fwrite(padded.data(), 1, padded.size(), source);
  std::rewind(source);
  const int image_fd = dup(fileno(image));
  FileRun out;
  korven::TextOut listing(&out.listing), map(&out.map);
  const korven::ListingSummary summary = korven::assemble_listing(
      source, named("t.asm"),
      {image, asked == Asked::kAll ? &listing : nullptr, asked == Asked::kImage ? nullptr : &map});
  std::fclose(source);
  listing.flush();
  map.flush();
  out.image = korven::testing::read_back(image_fd);
  close(image_fd);
  for (const korven::ListedDiagnostic& d : summary.diagnostics) out.diagnostics.push_back(d.text);
  out.lines = summary.lines;
  return out;
}

// Both ways of running give the same results, byte for byte.
void expect_same_both_ways(const std::string& name, const std::string& text) {
  const korven::ListingRun memory = korven::assemble_listing(text, named("t.asm"));
  const FileRun file = run_from_files(text);
  EXPECT_TRUE(file.image == std::string(memory.image.begin(), memory.image.end())) << name;
  EXPECT_EQ(file.listing, memory.listing) << name;
  EXPECT_EQ(file.map, memory.map) << name;
  std::vector<std::string> texts;
  for (const korven::ListedDiagnostic& d : memory.diagnostics) texts.push_back(d.text);
  EXPECT_EQ(file.diagnostics, texts) << name;
  EXPECT_EQ(file.lines, memory.lines) << name;
  for (const Asked asked : {Asked::kImage, Asked::kImageAndMap}) {
    const FileRun part = run_from_files(text, 0, asked);
    const char* what = asked == Asked::kImage ? ": image only" : ": image and map";
    EXPECT_TRUE(part.image == file.image) << name << what;
    EXPECT_EQ(part.diagnostics, texts) << name << what;
    EXPECT_EQ(part.lines, memory.lines) << name << what;
    if (asked == Asked::kImageAndMap) {
      EXPECT_EQ(part.map, memory.map) << name << what;
    }
  }
}

TEST(ListingRun, WritesKorvensImageAndAListingOfItForEveryCaseSource) {
  const std::vector<Source> sources = case_sources(KORVEN_CASES_DIR);
  ASSERT_GT(sources.size(), 100u);
  for (const Source& s : sources) {
    expect_same_image_and_consistent_listing(s);
    expect_same_both_ways(s.name, s.text);
  }
}

std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += line;
  return out;
}

// Where pass 3 differs from pass 2 (the DUP count is what the pass before left), stops after a
// few statements, or runs whole, the listing is the image's; and a source larger than a block.
TEST(ListingRun, ListsThePassThatWroteTheImage) {
  const std::string dups = repeated("DW DUP FAR FAR 05\n", 40) + "DB V 01\nMOV AX, V\n";
  const std::pair<const char*, std::string> sources[] = {
      {"pass 3 stops after two statements", "MOV AX, 01\nMOV BX, 02\nJMP L\nL: NOP\n"},
      {"pass 3 differs after an ORG",
       "DB DUP FAR FAR 05\nORG 0300\nMOV AX, 01\nMOV BX, L\nL: NOP\n"},
      {"pass 3 is shorter", dups},
      {"pass 3 is shorter, beyond the statements compared", dups + repeated("NOP\n", 300)},
      {"a statement dropped in pass 2", "MOV AX, NOWHERE\nDB V 01\nMOV BX, V\n"},
      {"blocks of source and image", repeated("L: MOV AX, [BX+SI+L]\n  DB S \"text\"\n", 9000)},
      {"a comment before everything", repeated("; a comment line\n", 9000) + "NOP\n"},
      {"the source ends inside a statement", repeated("NOP\n", 9000) + "PUSH"},
      {"an ORG, and the source ends inside a statement", "ORG 0300\nNOP\nPUSH"},
      {"no statement at all", repeated("\n", 70000)},
      // Pass 2 leaves out the first statements: the map's origin is still the first one's.
      {"a name defined further down, after a block", repeated("NOP\n", 3000) + "JMP L\nL: NOP\n"},
      // Pass 1 does not find the name yet; pass 2, had it run the statement, would.
      {"a DB value that names a label further down",
       repeated("NOP\n", 2000) + "DB V LATER\n" + repeated("NOP\n", 3000) + "LATER: NOP\n"},
  };
  for (const auto& [name, text] : sources) expect_same_both_ways(name, text);
}

// The examples are programs written as the language is meant to be used: no warning may fire.
TEST(ListingRun, WritesKorvensImageForTheExamplesWithoutAnyDiagnostic) {
  const std::vector<std::string> paths = files_in(KORVEN_EXAMPLES_DIR, ".asm");
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    const Source s{path, read(path)};
    expect_same_image_and_consistent_listing(s);
    const korven::ListingRun run = korven::assemble_listing(s.text, named("t.asm"));
    for (const korven::ListedDiagnostic& d : run.diagnostics)
      ADD_FAILURE() << path << ": " << d.text;
  }
}

struct Diagnosed {
  const char* name;
  std::string source;
  std::vector<std::string> stderr_lines;
};

void PrintTo(const Diagnosed& d, std::ostream* os) { *os << d.name; }

class Diagnostics : public testing::TestWithParam<Diagnosed> {};

TEST_P(Diagnostics, AreTheLinesEditorsRead) {
  const Diagnosed& d = GetParam();
  const korven::ListingRun run = korven::assemble_listing(d.source, named("t.asm"));
  std::vector<std::string> got;
  for (const korven::ListedDiagnostic& x : run.diagnostics) got.push_back(x.text);
  EXPECT_EQ(got, d.stderr_lines);
  EXPECT_EQ(std::string(run.image.begin(), run.image.end()), korven_image(d.source));
}

// clang-format off
const Diagnosed kDiagnosed[] = {
    // The line is the one the statement begins on, however it ends.
    {"error_on_the_line_of_its_statement", "NOP\nADD AX, BL\nNOP\n",
     {"t.asm:2: error: Syntax."}},
    {"statement_across_lines", "MOV AX,\n\n  BL\n", {"t.asm:1: error: Syntax."}},
    {"carriage_return_line_ends", "NOP\r\nADD AX, BL\r\n", {"t.asm:2: error: Syntax."}},
    {"last_line_without_line_feed", "NOP\nADD AX, BL", {"t.asm:2: error: Syntax."}},
    {"core_warning", "DB X 0123\n", {"t.asm:1: warning: Overflow."}},
    {"language_used_as_meant",
     "ORG 0100\nSTART: REP MOVSB\nCLC STC\nES: MOV AL, [BX+TABLE]\nDB S \"a, b\"\nDB C abc\n"
     "DB Q ?\nDB ONE 1\nTABLE: DB DUP 010\nJMP START\nRET_ 04\nMOV AX, 0FFFF\n", {}},

    {"unknown_word", "MOVV AX, BX\nNOP\n",
     {"t.asm:1: warning: MOVV is no mnemonic, label or directive: it is skipped, and so is the "
      "statement it begins; check the spelling of the mnemonic, and end a label with a colon "
      "(MOVV:) [-Wunknown-word]"}},
    {"unknown_word_of_another_assembler", "NOP\nXLATB\n",
     {"t.asm:2: warning: XLATB is no mnemonic, label or directive: it is skipped, and so is the "
      "statement it begins; write XLAT [-Wunknown-word]"}},
    {"unknown_word_after_a_prefix", "REP MOVS\n",
     {"t.asm:1: warning: MOVS is no mnemonic, label or directive: it is skipped, and so is the "
      "statement it begins; write the size in the mnemonic: MOVSB or MOVSW [-Wunknown-word]"}},

    {"extra_operand_of_ret", "RET 04\n",
     {"t.asm:1: warning: RET takes no operand: the number 04 is skipped; the return with an "
      "operand is RET_ 04 [-Wextra-operand]"}},
    {"extra_values_of_db", "DB X 01, 02, 03\n",
     {"t.asm:1: warning: DB takes a name and one value: the number 02 and what follows it on the "
      "line are skipped; write one DB with a name of its own for each value [-Wextra-operand]"}},
    {"extra_operand_of_push", "PUSH AX BX\n",
     {"t.asm:1: warning: BX is left over after PUSH, which takes one operand: it is skipped as a "
      "statement of its own; remove it, or give it a mnemonic [-Wextra-operand]"}},
    {"dup_after_a_name", "DB BUF DUP 010\n",
     {"t.asm:1: warning: DUP takes no name: DB DUP defines a variable holding the byte 'D' and "
      "skips the number 010; put a label before it (NAME:) and write DB DUP count "
      "[-Wextra-operand]"}},

    {"comment_in_quotes", "NOP\nDB S \"a;b\nc\" NOP\n",
     {"t.asm:2: warning: a \";\" inside quoted text starts a comment: the rest of the line is "
      "dropped and the text goes on with the next line; put the semicolon in a DB of its own (DB "
      "SEMI 03B) [-Wcomment-in-quotes]"}},

    {"not_hex_lower_case_in_data", "DB X 0ff\n",
     {"t.asm:1: warning: 0ff has a character that is no upper-case hexadecimal digit, and counts "
      "as 0h: numbers are hexadecimal with a leading 0 and no suffix; write 0FF [-Wnot-hex]"}},
    {"not_hex_suffix_in_brackets", "MOV AL, [BX+010H]\n",
     {"t.asm:1: warning: 010H has a character that is no upper-case hexadecimal digit, and counts "
      "as 100h: numbers are hexadecimal with a leading 0 and no suffix; write 010 [-Wnot-hex]"}},
    {"number_without_its_zero", "MOV AX, 10\n",
     {"t.asm:1: warning: 10 is a name, not a number: numbers are hexadecimal and begin with 0: "
      "sixteen is 010, ten is 0A [-Wnot-hex]",
      "t.asm:1: error: Variable not defined."}},
    {"number_with_a_suffix_and_without_its_zero", "INT 21H\n",
     {"t.asm:1: warning: 21H is a name, not a number: numbers are hexadecimal and begin with 0; "
      "write 021 [-Wnot-hex]",
      "t.asm:1: error: Variable not defined."}},
    {"number_without_its_zero_in_data", "DB X 10\n",
     {"t.asm:1: warning: 10 is no number, and its first character is the byte: numbers are "
      "hexadecimal and begin with 0: sixteen is 010, ten is 0A [-Wnot-hex]"}},

    {"unterminated_quote", "NOP\nDB S \"abc\n\n",
     {"t.asm:2: warning: the source ends inside quoted text that begins here: close it with a "
      "double quote [-Wunterminated]"}},
    {"unterminated_statement", "NOP\nMOV AX,\n",
     {"t.asm:2: warning: the source ends inside this MOV, before all its tokens: the assembly "
      "stops in the first pass and the image is empty; complete the statement [-Wunterminated]"}},

    {"redefined_label", "X: NOP\nNOP\nX: NOP\nJMP X\n",
     {"t.asm:3: warning: X is already defined on line 1, and every use finds that definition: "
      "give each name one definition [-Wredefined]"}},
    {"variable_redefining_a_label", "X: NOP\nDW X 05\n",
     {"t.asm:2: warning: X is already defined on line 1; this DW moves that definition here, for "
      "every use: give each name one definition [-Wredefined]"}},

    {"label_before_a_later_org", "NOP\nHERE: NOP\nORG 0200\nMOV AX, HERE\n",
     {"t.asm:2: warning: HERE is at 0201 in the image, but its uses go to 0101: code before an "
      "ORG, or a statement whose length changed between passes, moved it; put ORG first "
      "[-Wmoved-label]"}},

    // The statement the error drops in pass 2 moves V there; pass 3 writes it again, so V lands
    // elsewhere than its uses go: the error says it, not a warning.
    {"no_moved_label_after_an_error_drops_a_statement", "MOV AX, NOWHERE\nDB V 01\nMOV BX, V\n",
     {"t.asm:1: error: Variable not defined."}},

    {"single_quotes", "DB Q 'A'\n",
     {"t.asm:1: warning: 'A' is no character: single quotes have no meaning, and the byte is 27h, "
      "the quote itself; write the text in double quotes, or the number [-Wsingle-quote]"}},

    {"name_in_data", "DW ENTRY START\nSTART: NOP\n",
     {"t.asm:1: warning: START in a DW is not its address: a name as a DB or DW value is not "
      "looked up, and its first character is the byte; store the address from the code (MOV WORD "
      "PTR [VARIABLE], START) [-Wname-in-data]"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, Diagnostics, testing::ValuesIn(kDiagnosed),
                         [](const testing::TestParamInfo<Diagnosed>& p) {
                           return std::string(p.param.name);
                         });

TEST(WarningOptions, SwitchWarningsOffAndOnAndMakeThemFail) {
  const std::string source = "RET 04\nXLATB\nDB X 0123\n";
  auto texts = [&](const korven::ListingOptions& o) {
    std::vector<std::string> out;
    for (const auto& d : korven::assemble_listing(source, o).diagnostics) out.push_back(d.text);
    return out;
  };
  korven::ListingOptions o = named("t.asm");
  EXPECT_EQ(texts(o).size(), 3u);
  EXPECT_EQ(korven::exit_status(korven::assemble_listing(source, o), o), 0);
  ASSERT_TRUE(korven::apply_warning_option(o, "-Wno-extra-operand"));
  EXPECT_EQ(texts(o).size(), 2u);
  ASSERT_TRUE(korven::apply_warning_option(o, "-Wnone"));
  EXPECT_EQ(texts(o), std::vector<std::string>{"t.asm:3: warning: Overflow."});  // the core's own
  ASSERT_TRUE(korven::apply_warning_option(o, "-Wunknown-word"));
  EXPECT_EQ(texts(o).size(), 2u);
  ASSERT_TRUE(korven::apply_warning_option(o, "-Wall"));
  EXPECT_EQ(texts(o).size(), 3u);
  ASSERT_TRUE(korven::apply_warning_option(o, "-Werror"));
  EXPECT_EQ(korven::exit_status(korven::assemble_listing(source, o), o), 1);
  for (const char* bad : {"-Wno-such", "-W", "-Wno-", "-werror", "-Wextra"}) {
    EXPECT_FALSE(korven::apply_warning_option(o, bad)) << bad;
  }
}

// Every column of the listing and the map on one small program, worked out by hand: an origin, a
// row that continues, a reservation, two statements on a line, a statement over two lines, a
// diagnostic after its line, and the summary.
// A number is warned of where any byte after its leading 0 is other than 0 to 9 and A to F: at
// every length up to one past eight bytes, with the odd byte at each place, among them the bytes
// just outside the two ranges and bytes with the high bit set.
TEST(ListingRun, WarnsOfEveryNumberWithAByteThatIsNoHexadecimalDigit) {
  const std::string odd = std::string("/:@G`afgz") + "\xB0\xC1\xFF";
  const std::string good = "09AF";
  std::string source;
  std::vector<uint64_t> expected;
  uint64_t line = 1;
  for (size_t n = 2; n <= 9; ++n) {
    for (size_t at = 1; at < n; ++at) {
      for (char c : odd + good) {
        std::string number = "0";
        for (size_t k = 1; k < n; ++k) number += good[(k + at) % good.size()];
        number[at] = c;
        source += "DB V" + std::to_string(line) + " " + number + "\n";  // as written: not folded
        if (good.find(c) == std::string::npos) expected.push_back(line);
        ++line;
      }
    }
  }
  const korven::ListingRun run = korven::assemble_listing(source, named("t.asm"));
  std::vector<uint64_t> warned;
  for (const korven::ListedDiagnostic& d : run.diagnostics) {
    if (d.message.find("[-Wnot-hex]") != std::string::npos) warned.push_back(d.line);
  }
  EXPECT_EQ(warned, expected);
}

// A redefinition names the line of the first definition, also for a name defined long before,
// among hundreds of others and after long stretches of blank lines.
TEST(ListingRun, ARedefinitionNamesTheLineOfTheFirst) {
  std::string source;
  std::vector<uint64_t> line_of;
  uint64_t line = 1;
  for (int k = 0; k < 300; ++k) {
    line_of.push_back(line);
    source += "L" + std::to_string(k) + ": NOP\n";
    const int blank = k % 7 == 0 ? 300 + k : k % 5;
    source += std::string(size_t(blank), '\n');
    line += 1 + uint64_t(blank);
  }
  for (int k : {0, 63, 64, 65, 130, 299}) source += "L" + std::to_string(k) + ": NOP\n";
  const korven::ListingRun run = korven::assemble_listing(source, named("t.asm"));
  std::vector<std::string> got;
  for (const korven::ListedDiagnostic& d : run.diagnostics) got.push_back(d.message);
  std::vector<std::string> expected;
  for (int k : {0, 63, 64, 65, 130, 299}) {
    expected.push_back("L" + std::to_string(k) + " is already defined on line " +
                       std::to_string(line_of[size_t(k)]) +
                       ", and every use finds that definition: give each name one definition "
                       "[-Wredefined]");
  }
  EXPECT_EQ(got, expected);
}

// An ORG between two statements of one line starts a row of its own at the new address. (The
// first ORG keeps the first NOP at 0100: the passes after the first start at the origin the last
// ORG of the pass before set.)
TEST(ListingRun, AnOrgOnALineStartsARowAtItsAddress) {
  const korven::ListingRun run =
      korven::assemble_listing("ORG 0100\nNOP ORG 0200 NOP\n", named("t.asm"));
  EXPECT_EQ(run.listing,
            "     1                        ORG 0100\n"
            "     2 0100 90                NOP ORG 0200 NOP\n"
            "     2 0200 90\n"
            "\n2 lines, 0 errors, 0 warnings, 2 bytes\n");
}

TEST(ListingRun, LaysOutTheListingAndTheMap) {
  const std::string source =
      "; fixture\n"
      "ORG 0200\n"
      "START: MOV AX, 01234   ; four bytes\n"
      "  REP MOVSB\n"
      "DB MSG \"ABCDEFGHIJ\"\n"
      "BUF: DB DUP 010\n"
      "JMP START\n"
      "MOV BX,\n"
      "  CX\n"
      "DB X 01 02\n";
  const korven::ListingRun run = korven::assemble_listing(source, named("fix.asm"));
  EXPECT_EQ(run.listing,
            "     1                        ; fixture\n"
            "     2                        ORG 0200\n"
            "     3 0200 C7C03412          START: MOV AX, 01234   ; four bytes\n"
            "     4 0204 F3A4                REP MOVSB\n"
            "     5 0206 4142434445464748- DB MSG \"ABCDEFGHIJ\"\n"
            "     5 020E 494A\n"
            "     6 0210 00<rep 10h>       BUF: DB DUP 010\n"
            "     7 0220 EBDE              JMP START\n"
            "     8 0222 89CB              MOV BX,\n"
            "     9                          CX\n"
            "    10 0224 01                DB X 01 02\n"
            "******  warning: DB takes a name and one value: the number 02 and what follows it on "
            "the line are skipped; write one DB with a name of its own for each value "
            "[-Wextra-operand]\n"
            "\n"
            "10 lines, 0 errors, 1 warning, 37 bytes\n");
  EXPECT_EQ(run.map,
            "KORVEN symbol map\n"
            "\n"
            "Source file:  fix.asm\n"
            "Origin:       0200\n"
            "Image:        37 bytes\n"
            "Symbols:      4\n"
            "\n"
            "-- Symbols by address --\n"
            "\n"
            "Address  Kind  Name\n"
            "0200  code  START\n"
            "0206  data  MSG\n"
            "0210  code  BUF\n"
            "0224  data  X\n"
            "\n"
            "-- Symbols by name --\n"
            "\n"
            "Address  Kind  Name\n"
            "0210  code  BUF\n"
            "0206  data  MSG\n"
            "0200  code  START\n"
            "0224  data  X\n");
  EXPECT_EQ(run.lines, 10u);
  EXPECT_EQ(run.warnings, 1u);
}

}  // namespace

namespace {

// A map's rows, "AAAA  kind  name", of the section that follows `title`.
std::vector<std::string> map_rows(const std::string& map, const std::string& title) {
  std::vector<std::string> rows;
  const std::string head = "-- " + title + " --\n\nAddress  Kind  Name\n";
  size_t at = map.find(head);
  if (at == std::string::npos) return rows;
  at += head.size();
  while (at < map.size() && map[at] != '\n') {
    const size_t lf = map.find('\n', at);
    rows.push_back(map.substr(at, lf - at));
    at = lf + 1;
  }
  return rows;
}

struct ManyNames {
  const char* what;
  std::vector<std::string> prefixes;  // each name is one of these and up to `longest` bytes more
  size_t longest;
  size_t names;
  size_t org_every;  // an ORG to a random address before every so many names; 0: none
};

// Tables larger than the map sorts at a time, with names that share their first bytes in groups
// larger than that, at several depths and beyond the depth at which the map compares them whole;
// names of every length from one byte; bytes above 0x7F, which sort after the others; and ORGs
// enough to make the table many runs of growing addresses. The map's orders must be those of the
// standard library's sorts: by name, and by address with the names at one address in the order
// they were defined in.
const ManyNames kManyNames[] = {
    {"a group of names sharing nine bytes, larger than a batch", {"BUFFER_EN"}, 6, 20000, 0},
    {"names sharing 85 bytes", {std::string(85, 'Q')}, 5, 13000, 50},
    {"short names and thousands of ORGs", {""}, 6, 30000, 5},
    {"groups within groups",
     {"Q", "QUEUE", "QUEUE_ENTRY_", "QUEUE_ENTRY_OTHER_", "QUEUE_ENTRY_OTHER_\x80"},
     4,
     25000,
     400},
};

TEST(ListingMap, PutsManyNamesInOrderByNameAndByAddress) {
  for (const ManyNames& t : kManyNames) {
    std::mt19937 random(7);
    // No register, mnemonic or directive begins with the first bytes of a name.
    const std::string first = "KQYZ_\x80\xC1\xE9\xFF";
    const std::string more = first + "ABCDEFGHIJLMNOPRSTUVWX0123456789";
    std::set<std::string> seen;
    struct Name {
      std::string name;
      unsigned address;
      bool data;
    };
    std::vector<Name> names;
    std::string source = "ORG 0100\n";
    unsigned address = 0x100;
    while (names.size() < t.names) {
      std::string name = t.prefixes[random() % t.prefixes.size()];
      const size_t extra = random() % (t.longest + 1);
      for (size_t k = 0; k < extra; ++k) {
        const std::string& from = name.empty() ? first : more;
        name += from[random() % from.size()];
      }
      if (name.empty() || !seen.insert(name).second) continue;
      if (t.org_every && names.size() % t.org_every == 0) {
        address = 0x100 + unsigned(random() % 0xE000);
        char org[16];
        std::snprintf(org, sizeof org, "ORG 0%X\n", address);
        source += org;
      }
      const bool data = random() % 3 == 0;
      source += data ? "DB " + name + " 01\n" : name + ": NOP\n";
      names.push_back({name, address++, data});
    }
    const korven::ListingRun run = korven::assemble_listing(source, named("t.asm"));
    ASSERT_EQ(run.errors, 0u) << t.what;
    auto row = [](const Name& n) {
      char start[16];
      std::snprintf(start, sizeof start, "%04X  %s  ", n.address, n.data ? "data" : "code");
      return start + n.name;
    };
    std::vector<Name> expected = names;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Name& a, const Name& b) { return a.address < b.address; });
    std::vector<std::string> rows;
    for (const Name& n : expected) rows.push_back(row(n));
    EXPECT_TRUE(map_rows(run.map, "Symbols by address") == rows) << t.what;
    std::sort(expected.begin(), expected.end(),
              [](const Name& a, const Name& b) { return a.name < b.name; });
    rows.clear();
    for (const Name& n : expected) rows.push_back(row(n));
    EXPECT_TRUE(map_rows(run.map, "Symbols by name") == rows) << t.what;
  }
}

// Line numbers of seven digits widen the number's column, and a row that reaches the text's
// column then has no blank before the text.
TEST(ListingRun, ListsLinesPastTheMillionthWithWiderNumbers) {
  const std::string source =
      "NOP\n" + std::string(999997, '\n') + "NOP\nDB S \"ABCDEFGHIJ\"\nNOP ; x\n";
  const korven::ListingRun run = korven::assemble_listing(source, named("t.asm"));
  const std::string tail =
      "999999 0101 90                NOP\n"
      "1000000 0102 4142434445464748-DB S \"ABCDEFGHIJ\"\n"
      "1000000 010A 494A\n"
      "1000001 010C 90               NOP ; x\n"
      "\n1000001 lines, 0 errors, 0 warnings, 13 bytes\n";
  ASSERT_GE(run.listing.size(), tail.size());
  EXPECT_EQ(run.listing.substr(run.listing.size() - tail.size()), tail);
}

}  // namespace
