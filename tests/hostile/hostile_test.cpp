// Sources built to break an assembler: tokens, strings, comments and lines of a megabyte, control
// bytes everywhere, thousands of labels and keywords, endless brackets and images far beyond
// 64 KiB. Each must end with the exact image, diagnostics and summary worked out here by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "assembler.h"
#include "listing/listing.h"
#include "listing/listing_check.h"
#include "tests/support/kept_run.h"
#include "tools/dis/disassembler.h"

namespace {

constexpr size_t kMegabyte = size_t(1) << 20;

std::string repeat(const std::string& s, size_t count) {
  std::string out;
  out.reserve(s.size() * count);
  for (size_t k = 0; k < count; ++k) out += s;
  return out;
}

// MOV AX with a 16-bit value: the general word form with the value low byte first.
std::string mov_ax(uint16_t value) {
  return std::string("\xC7\xC0", 2) + char(value & 0xFF) + char(value >> 8);
}

// A string literal with its zero bytes, without the terminating one.
template <size_t N>
std::string literal(const char (&text)[N]) {
  return std::string(text, N - 1);
}

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += char(b);
  return out;
}

using Outcome = korven::testing::KeptRun;

Outcome assemble(const std::string& source) {
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  return korven::testing::run_kept(*a);
}

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

struct Hostile {
  const char* name;
  std::string source;
  std::string image;
  std::vector<std::string> diagnostics;
  uint64_t lines;  // the line count of the summary
  uint64_t size;   // the figure of the size line
};

// Images and diagnostics may be too large to print: the first difference is reported instead.
std::string first_difference(const std::string& got, const std::string& want) {
  size_t k = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
  char buf[160];
  std::snprintf(buf, sizeof buf, "image of %zu bytes, expected %zu; first difference at offset %zu",
                got.size(), want.size(), k);
  return buf;
}

std::string first_line_difference(const std::string& got, const std::string& want) {
  size_t k = 0, line_start = 0;
  while (k < got.size() && k < want.size() && got[k] == want[k]) {
    if (got[k++] == '\n') line_start = k;
  }
  auto line_at = [&](const std::string& s) {
    size_t end = s.find('\n', line_start);
    return line_start >= s.size() ? std::string("(nothing)")
                                  : s.substr(line_start, end - line_start);
  };
  return "diagnostics differ first at \"" + line_at(got) + "\", expected \"" + line_at(want) + "\"";
}

class HostileInput : public testing::TestWithParam<Hostile> {};

TEST_P(HostileInput, EndsWithTheExactImageDiagnosticsAndSummary) {
  const Hostile& h = GetParam();
  const Outcome o = assemble(h.source);
  const std::string& image = h.image;

  EXPECT_EQ(o.code, 0);
  EXPECT_TRUE(o.image == image) << first_difference(o.image, image);

  std::string want_diagnostics;
  uint64_t errors = 0, warnings = 0;
  for (const std::string& d : h.diagnostics) {
    want_diagnostics += d + "\n";
    (d.rfind("error:", 0) == 0 ? errors : warnings) += 1;
  }
  EXPECT_TRUE(o.diagnostics == want_diagnostics)
      << first_line_difference(o.diagnostics, want_diagnostics);

  char tail[256];
  std::snprintf(tail, sizeof tail,
                " to assemble %llu line%s, finding %llu error%s and %llu warning%s.\n"
                "Size of executable (.COM) is %llu byte%s.\n",
                static_cast<unsigned long long>(h.lines), plural(h.lines),
                static_cast<unsigned long long>(errors), plural(errors),
                static_cast<unsigned long long>(warnings), plural(warnings),
                static_cast<unsigned long long>(h.size), plural(h.size));
  std::smatch m;
  const std::regex summary(R"(KORVEN took ([0-9]+) second(s?)([\s\S]*))");
  ASSERT_TRUE(std::regex_match(o.console, m, summary)) << o.console;
  EXPECT_EQ(m[2].length() == 0, m[1].str() == "1") << o.console;
  EXPECT_EQ(m[3].str(), tail);
}

// clang-format off
const std::string kName = repeat("L", kMegabyte);                // a name of a megabyte
const std::string kQuoted = repeat("abc, def\n", kMegabyte / 9);  // quoted text with line feeds
const std::string kString = repeat("Hi there, ", kMegabyte / 10); // quoted text on one line
// clang-format on

// Names entered thousands of definitions before they are read, or entered again: the label table
// looks up the names entered last apart from the older ones. L0 is entered again and keeps its
// first address; V is defined again and moves in pass 2, where MOV AX, V reads it. L1500 is read
// long after it was entered, L8999 just after.
constexpr int kLongAfter = 9000;
std::string names_read_long_after() {
  std::string s = "DB V 01\n";
  for (int k = 0; k < kLongAfter; ++k) {
    s += 'L';
    s += std::to_string(k);
    s += ": NOP\n";
  }
  return s + "L0: NOP\nDB V 02\nMOV AX, L0\nMOV AX, L1500\nMOV AX, V\nMOV AX, L8999\n";
}

std::string ten_thousand_labels() {
  std::string s = "MOV AX, L9999\n";  // a forward reference: 0 in the first pass, same length
  for (int k = 0; k < 10000; ++k) {
    s += 'L';
    s += std::to_string(k);
    s += ": NOP\n";
  }
  return s + "MOV AX, L0\nMOV AX, L5000\nMOV AX, L9999\n";
}

// Names of the lengths at which the label table keeps a name another way (up to eight bytes in
// one word, from 255 bytes with its length beside it), each with a twin that differs only in its
// last byte. Each is defined at a NOP of its own, so the k-th is at 0100 plus k, and then read
// back in the opposite order.
std::vector<std::string> names_of_every_kept_length() {
  std::vector<std::string> names;
  for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 254, 255, 256, 300}) {
    for (char last : {'A', 'B'}) names.push_back(std::string(length - 1, 'N') + last);
  }
  return names;
}

std::string labels_of_every_kept_length() {
  std::string s;
  for (const std::string& name : names_of_every_kept_length()) s += name + ": NOP\n";
  const std::vector<std::string> names = names_of_every_kept_length();
  for (size_t k = names.size(); k-- > 0;) s += "MOV AX, " + names[k] + "\n";
  return s;
}

std::string image_of_every_kept_length() {
  const size_t count = names_of_every_kept_length().size();
  std::string image(count, '\x90');
  for (size_t k = count; k-- > 0;) image += mov_ax(uint16_t(0x100 + k));
  return image;
}

// A literal after FAR keywords: FAR counts in eight bits, so 256 of them are none at all and
// 257 are one. Only with none does the value reach num; with one it goes to the far address, and
// with more it goes nowhere, leaving num as the statement before set it (07).
std::string far_data(int fars, const std::string& after = "") {
  return "DB Y 07\nDB X" + repeat(" FAR", fars) + after + " 041\n";
}

// Size keywords before a name: BYTE adds 1 and WORD adds 3 in eight bits, and the name needs the
// sum to be 0 (none), 2 (BYTE PTR) or 5 (WORD PTR).
std::string sized_name(const char* keyword, int count) {
  return "DB" + repeat(std::string(" ") + keyword, count) + " X 01\n";
}

// Forty thousand statements that each report: the counts pass any 16-bit limit without wrapping.
// Each diagnostic carries the line after its statement, whose line feed ends the last operand.
std::vector<std::string> forty_thousand_reports() {
  std::vector<std::string> out;
  for (int k = 0; k < 40000; ++k) {
    out.push_back("error:" + std::to_string(2 * k + 2) + ":Syntax.");
    out.push_back("warning:" + std::to_string(2 * k + 3) + ":Overflow.");
  }
  return out;
}

// Each row: the source; the image; the diagnostics; the line count and the size of the summary.
// clang-format off
const std::vector<Hostile> kHostile = {
    // Tokens of any length are read whole and compared whole.
    {"megabyte_word_is_skipped",
     kName + "\nNOP\n", bytes({0x90}), {}, 3, 1},
    {"megabyte_label_is_found",
     kName + ":\nNOP\nMOV AX, " + kName + "\n", bytes({0x90}) + mov_ax(0x100), {}, 4, 5},
    {"megabyte_names_differing_in_last_byte",
     kName + "A:\nMOV AX, " + kName + "B\n", mov_ax(0), {"error:3:Variable not defined."}, 3, 4},
    {"megabyte_label_of_colons",  // the name is every colon but the last
     std::string(kMegabyte, ':') + " NOP\nJMP " + std::string(kMegabyte - 1, ':') + "\n",
     bytes({0x90, 0xEB, 0xFD}), {}, 3, 3},
    {"megabyte_of_open_brackets_is_a_word",
     std::string(kMegabyte, '[') + " NOP", bytes({0x90}), {}, 1, 1},
    {"megabyte_literal_counts_last_eight_digits",
     "MOV AX, 0" + repeat("F", kMegabyte) + "12345678\n", mov_ax(0x5678), {}, 2, 4},

    // Quoted text that never closes is read to the end of the source, counting its line feeds;
    // as a data value it is no string, so its first character is the byte.
    {"megabyte_string_never_closes",
     "NOP\nDB X \"" + kQuoted, bytes({0x90, '"'}), {}, 2 + kMegabyte / 9, 2},
    {"megabyte_string_is_emitted_whole",
     "DB S \"" + kString + "\"\nNOP\n", kString + "\x90", {}, 3, kString.size() + 1},
    {"megabyte_word_string_is_followed_by_as_many_zeros",
     "DW S \"" + kString + "\"\n", kString + std::string(kString.size(), '\0'), {},
     2, 2 * kString.size()},

    {"quoted_text_open_over_a_thousand_lines",
     "\"" + std::string(1000, '\n'), "", {}, 1001, 0},
    {"only_quotes", std::string(kMegabyte, '"'), "", {}, 1, 0},

    // A comment that never ends ends the source.
    {"endless_comment_after_statement",
     "NOP ;" + repeat("x", kMegabyte), bytes({0x90}), {}, 1, 1},
    {"endless_comment_against_token",
     "NOP;" + repeat("x", kMegabyte), bytes({0x90}), {}, 1, 1},
    {"endless_comment_in_quoted_text",
     "DB X \"ab;" + repeat("x", kMegabyte), bytes({'"'}), {}, 1, 1},
    // The source ends where an operand should stand: no further pass runs and nothing is written,
    // but the size line still counts what the first pass emitted.
    {"endless_comment_instead_of_operand",
     "NOP NOP PUSH ;" + repeat("x", kMegabyte), "", {}, 1, 2},

    {"only_semicolons", std::string(kMegabyte, ';'), "", {}, 1, 0},

    // NUL, 0x1A and 0xFF are ordinary token characters: none of them ends a token or the source.
    {"control_bytes_are_token_characters",
     literal("\x1A NOP \xFF NOP\x00 \x00NOP NOP\x1A \xFFNOP\xFF\n\x00\n\x1A\nNOP"),
     bytes({0x90, 0x90}), {}, 4, 2},
    {"only_nul_bytes", std::string(65536, '\0'), "", {}, 1, 0},
    {"only_1a_bytes", std::string(65536, '\x1A'), "", {}, 1, 0},
    {"only_ff_bytes", std::string(65536, '\xFF'), "", {}, 1, 0},
    {"control_bytes_as_data",
     literal("DB A \x00\nDB B \x1A\nDB C \xFF\nDB D \"\x00\x1A\xFF\"\nDW E \xFF\n"),
     bytes({0x00, 0x1A, 0xFF, 0x00, 0x1A, 0xFF, 0xFF, 0x00}), {}, 6, 8},
    {"control_bytes_in_labels",
     literal("A\x00" "B:\nMOV AX, A\x00" "B\nMOV AX, A\x00" "C\n"),
     mov_ax(0x100) + mov_ax(0), {"error:4:Variable not defined."}, 4, 8},

    // Ten thousand labels, defined after a use and before others. Each NOP is one byte, so L<k>
    // is at 0104 plus k.
    {"names_read_long_after",
     names_read_long_after(),
     bytes({0x01}) + std::string(kLongAfter + 1, '\x90') + bytes({0x02}) + mov_ax(0x101) +
         mov_ax(0x101 + 1500) + mov_ax(0x100 + kLongAfter + 2) + mov_ax(0x101 + 8999),
     {}, kLongAfter + 8, kLongAfter + 19},
    {"ten_thousand_labels",
     ten_thousand_labels(),
     mov_ax(0x104 + 9999) + std::string(10000, '\x90') + mov_ax(0x104) + mov_ax(0x104 + 5000) +
         mov_ax(0x104 + 9999),
     {}, 10005, 10016},
    {"labels_of_every_kept_length",
     labels_of_every_kept_length(), image_of_every_kept_length(), {}, 61, 150},
    // A code label defined again keeps its first address.
    {"thousand_definitions_of_a_code_label",
     "MOV AX, X\n" + repeat("X: NOP\n", 1000) + "MOV AX, X\n",
     mov_ax(0x104) + std::string(1000, '\x90') + mov_ax(0x104), {}, 1003, 1008},
    // A variable defined again moves its first entry in the second pass, every time: the last
    // pass writes the address of the last definition, before and after them all.
    {"thousand_definitions_of_a_variable",
     "MOV AX, V\n" + repeat("DB V 01\n", 1000) + "MOV AX, V\n",
     mov_ax(0x104 + 999) + std::string(1000, '\x01') + mov_ax(0x104 + 999), {}, 1003, 1008},

    // A thousand keywords in a row.
    {"thousand_far_store_the_value_nowhere", far_data(1000), bytes({0x07, 0x07}), {}, 3, 2},
    {"far_counter_wraps_to_none", far_data(256), bytes({0x07, 0x41}), {}, 3, 2},
    {"far_counter_wraps_to_one", far_data(257), bytes({0x07, 0x07}), {}, 3, 2},
    {"near_after_thousand_far", far_data(1000, " NEAR"), bytes({0x07, 0x41}), {}, 3, 2},
    // On a transfer: one FAR is far, none is near, more have no form at all.
    {"jump_after_257_far_is_far",
     "JMP" + repeat(" FAR", 257) + " 0FFFF0000\n", bytes({0xEA, 0x00, 0x00, 0xFF, 0xFF}), {},
     2, 5},
    {"call_after_256_far_is_near",
     "CALL" + repeat(" FAR", 256) + " 01234\n", bytes({0xE8, 0x31, 0x11}), {}, 2, 3},
    {"jump_after_thousand_far_has_no_form",
     "JMP" + repeat(" FAR", 1000) + " 01234\nNOP\n", bytes({0x90}), {"error:2:Syntax."}, 3, 1},
    {"thousand_byte_keywords_want_ptr",
     sized_name("BYTE", 1000), bytes({0x01}), {"error:1:Expected: PTR."}, 2, 1},
    {"byte_counter_wraps_to_none", sized_name("BYTE", 256), bytes({0x01}), {}, 2, 1},
    {"byte_counter_wraps_to_byte_read",
     sized_name("BYTE", 257), bytes({0x01}), {"error:1:Expected: PTR."}, 2, 1},
    {"byte_counter_wraps_to_byte", sized_name("BYTE", 258), bytes({0x01}), {}, 2, 1},
    {"thousand_word_keywords_want_ptr",
     sized_name("WORD", 1000), bytes({0x01}), {"error:1:Expected: PTR."}, 2, 1},
    {"word_counter_wraps_to_word",  // 3 * 87 = 0x105
     sized_name("WORD", 87), bytes({0x01}), {}, 2, 1},
    {"thousand_keywords_then_the_end", "NOP\nDB X" + repeat(" FAR", 1000), "", {}, 2, 1},

    // Brackets with hundreds of terms: only three are split off, and the text from a third "+"
    // on is ignored.
    {"hundreds_of_literal_terms",
     "MOV AX, [BX+01+02" + repeat("+04", 500) + "]\n", bytes({0x8B, 0x47, 0x03}), {}, 2, 3},
    {"hundreds_of_register_terms",
     "MOV AX, [BX+SI" + repeat("+DI", 500) + "]\n", bytes({0x8B, 0x00}),
     {"error:2:Too many registers."}, 2, 2},
    {"megabyte_bracket_term_is_a_name",
     kName + ":\nMOV AX, [BX+" + kName + "]\n", bytes({0x8B, 0x87, 0x00, 0x01}), {}, 3, 4},
    // A name in no entry is taken as defined further down, with the value 0 in the long form.
    {"megabyte_bracket_term_one_byte_off",
     kName + "A:\nMOV AX, [BX+" + kName + "B]\n", bytes({0x8B, 0x87, 0x00, 0x00}),
     {"error:3:Illegal register(s)."}, 3, 4},
    {"megabyte_bracket_never_closes",
     "NOP\nORG [" + repeat("BX+", kMegabyte / 3), bytes({0x90}),
     {"error:2:Expected: ]", "error:2:Expected: Integer."}, 2, 1},

    // Images beyond 64 KiB: the address wraps, every byte is written and the size line counts
    // them all.
    {"image_of_exactly_64_kib",
     repeat("DW DUP 04000\n", 2), std::string(0x10000, '\0'), {}, 3, 0x10000},
    {"image_beyond_64_kib_wraps_the_address",
     repeat("DW DUP 04000\n", 3) + "L: NOP\nMOV AX, L\n",
     std::string(0x18000, '\0') + "\x90" + mov_ax(0x8100), {}, 6, 0x18005},
    {"image_of_two_megabytes",
     repeat("DW DUP 04000\n", 64) + "NOP\n", std::string(64 * 0x8000, '\0') + "\x90", {},
     66, 64 * 0x8000 + 1},

    // Lines of a megabyte.
    {"megabyte_line_of_statements",
     repeat("NOP ", kMegabyte / 4) + "\n", std::string(kMegabyte / 4, '\x90'), {},
     2, kMegabyte / 4},
    {"megabyte_line_of_whitespace",
     repeat(" \t\r", kMegabyte / 3) + "NOP\n", bytes({0x90}), {}, 2, 1},

    // Commas are separators and nothing else.
    {"only_commas", std::string(kMegabyte, ','), "", {}, 1, 0},
    {"only_commas_on_many_lines", repeat(",,,\n", 1000), "", {}, 1001, 0},
    {"megabyte_of_commas_before_a_statement",
     std::string(kMegabyte, ',') + "NOP", bytes({0x90}), {}, 1, 1},

    // A byte register with a word register has no encoding; a byte of 0100 keeps its low byte.
    {"forty_thousand_errors_and_warnings",
     repeat("ADD AX, BL\nDB X 0100\n", 40000), std::string(40000, '\0'), forty_thousand_reports(),
     80001, 40000},

    // Carriage returns end tokens but count no lines.
    {"carriage_return_line_ends",
     repeat("NOP\r", 100000) + "ADD AX, BL\r", std::string(100000, '\x90'), {"error:1:Syntax."},
     1, 100000},
    {"carriage_returns_mixed_with_line_feeds",
     "NOP\r\r\nNOP\n\r\n\rNOP", bytes({0x90, 0x90, 0x90}), {}, 4, 3},
};
// clang-format on

// korven-list runs the same core with an observer watching: the image must stay korven's, and
// the listing of even these sources must read back as the image.
TEST_P(HostileInput, ListingRunKeepsTheImageAndListsIt) {
  const Hostile& h = GetParam();
  korven::ListingOptions options;
  options.source_name = "hostile.asm";
  const korven::ListingRun run = korven::assemble_listing(h.source, options);
  const std::string image(run.image.begin(), run.image.end());
  EXPECT_TRUE(image == h.image) << first_difference(image, h.image);
  EXPECT_EQ(listing_check::check(h.source, run), "");
  for (const korven::ListedDiagnostic& d : run.diagnostics) {
    ASSERT_EQ(d.text.find('\n'), std::string::npos) << "a diagnostic over two lines";
  }
}

// korven-dis gives every image back as source that korven assembles to the same bytes; of an
// image larger than a .COM program, its first FF00h bytes.
TEST_P(HostileInput, DisassemblesToSourceThatGivesTheImageBack) {
  const std::string image = GetParam().image.substr(0, 0xFF00);
  for (const bool linear : {false, true}) {
    korven::DisOptions options;
    options.linear = linear;
    const korven::DisResult r =
        korven::disassemble(reinterpret_cast<const uint8_t*>(image.data()), image.size(), options);
    ASSERT_TRUE(r.verified);
    EXPECT_EQ(r.demoted, 0u);
    const Outcome back = assemble(r.source);
    EXPECT_TRUE(back.image == image) << first_difference(back.image, image);
    EXPECT_EQ(back.diagnostics, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostileInput, testing::ValuesIn(kHostile),
                         [](const testing::TestParamInfo<Hostile>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
