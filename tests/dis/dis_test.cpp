// korven-dis against the core it writes for: every image the tests make, the examples with and
// without their maps, and random bytes must come back byte for byte, and no statement the decoder
// takes for KORVEN's own may need correcting by the core.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "disassembler.h"
#include "listing/listing.h"
#include "support/kept_run.h"

namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

korven::testing::KeptRun assemble(const std::string& source) {
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  return korven::testing::run_kept(*a);
}

// Empty when the image comes back; otherwise what went wrong.
std::string round_trip(const std::string& image, const korven::DisOptions& options = {}) {
  if (image.size() > 0xFF00) return "";
  const korven::DisResult r =
      korven::disassemble(reinterpret_cast<const uint8_t*>(image.data()), image.size(), options);
  if (!r.verified) return "not verified";
  if (r.demoted != 0) {
    std::string why = "the core wrote other bytes for:";
    for (const std::string& c : r.corrected) why += "\n  " + c;
    return why;
  }
  const korven::testing::KeptRun back = assemble(r.source);
  if (back.image != image) return "a different image from:\n" + r.source;
  if (!back.diagnostics.empty()) return "diagnostics:\n" + back.diagnostics + r.source;
  return "";
}

std::string round_trips(const std::string& image, uint16_t origin = 0x100) {
  korven::DisOptions flow, linear;
  flow.origin = linear.origin = origin;
  linear.linear = true;
  std::string why = round_trip(image, flow);
  if (why.empty()) why = round_trip(image, linear);
  return why;
}

// The sources of a case file: the lines indented by two blanks, with the escapes \r \n \t \\ and
// \xHH written as bytes.
std::vector<std::string> case_sources(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("case ", 0) == 0) {
      out.emplace_back();
      continue;
    }
    if (out.empty() || line.rfind("  ", 0) != 0) continue;
    std::string& s = out.back();
    for (size_t k = 2; k < line.size(); ++k) {
      if (line[k] != '\\' || k + 1 >= line.size()) {
        s += line[k];
        continue;
      }
      const char e = line[++k];
      if (e == 'r')
        s += '\r';
      else if (e == 'n')
        s += '\n';
      else if (e == 't')
        s += '\t';
      else if (e == 'x' && k + 2 < line.size()) {
        s += char(std::stoi(line.substr(k + 1, 2), nullptr, 16));
        k += 2;
      } else
        s += e;
    }
    s += '\n';
  }
  return out;
}

const std::filesystem::path kRoot = KORVEN_SOURCE_DIR;

TEST(RoundTrip, EveryImageOfTheCaseTables) {
  size_t images = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kRoot / "tests/cases")) {
    if (entry.path().extension() != ".cases") continue;
    for (const std::string& source : case_sources(read(entry.path()))) {
      const korven::testing::KeptRun run = assemble(source);
      ++images;
      EXPECT_EQ(round_trips(run.image), "") << entry.path() << "\n" << source;
    }
  }
  EXPECT_GT(images, 100u);
}

std::vector<std::filesystem::path> examples() {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(kRoot / "examples"))
    if (entry.path().extension() == ".asm") out.push_back(entry.path());
  EXPECT_FALSE(out.empty());
  return out;
}

TEST(RoundTrip, TheExamplesAtTheirOriginAndElsewhere) {
  for (const auto& path : examples()) {
    const std::string image = assemble(read(path)).image;
    EXPECT_EQ(round_trips(image), "") << path;
    EXPECT_EQ(round_trips(image, 0xFF00), "") << path;  // the addresses wrap
    EXPECT_EQ(round_trips(image, 0), "") << path;
  }
}

TEST(RoundTrip, RandomBytes) {
  std::mt19937 random(21);
  for (int k = 0; k < 1000; ++k) {
    std::string image(random() % 200, '\0');
    for (char& c : image) c = char(random());
    ASSERT_EQ(round_trips(image), "");
  }
  // The whole range of a .COM program, in one image.
  std::string image(0xFF00, '\0');
  for (char& c : image) c = char(random() % 3 == 0 ? 0 : random());
  EXPECT_EQ(round_trips(image), "");
}

TEST(RoundTrip, EveryOpcodeWithEveryModrm) {
  // Each form followed by bytes that serve as displacement and immediate.
  for (int op = 0; op < 256; ++op) {
    std::string image;
    for (int modrm = 0; modrm < 256; ++modrm) {
      image += char(op);
      image += char(modrm);
      image += "\x34\x12\x78\x56";
    }
    EXPECT_EQ(round_trips(image), "") << "opcode " << op;
    image[2] = '\x90';  // a displacement of one byte that the 8086 takes as negative
    EXPECT_EQ(round_trips(image), "") << "opcode " << op;
  }
}

// The instruction statements of a source (a statement a line, labels and data left out), as
// tokens, and the names it defines, in their order.
struct Shape {
  std::vector<std::string> statements, names;
};

std::string canonical(std::string word) {
  static const std::vector<std::pair<std::string, std::string>> same = {
      {"JZ", "JE"},         {"JNZ", "JNE"},   {"JC", "JB"},    {"JNAE", "JB"},
      {"JNC", "JAE"},       {"JNB", "JAE"},   {"JNA", "JBE"},  {"JNBE", "JA"},
      {"JNGE", "JL"},       {"JNL", "JGE"},   {"JNG", "JLE"},  {"JNLE", "JG"},
      {"JPE", "JP"},        {"JPO", "JNP"},   {"SAL", "SHL"},  {"LOOPZ", "LOOPE"},
      {"LOOPNZ", "LOOPNE"}, {"REPE", "REP"},  {"REPZ", "REP"}, {"REPNZ", "REPNE"},
      {"RETN", "RET"},      {"RETN_", "RET_"}};
  for (const auto& [a, b] : same)
    if (word == a) return b;
  // A number by its value.
  if (!word.empty() && word[0] == '0' &&
      word.find_first_not_of("0123456789ABCDEF") == std::string::npos)
    return "0" + std::to_string(std::stoul(word, nullptr, 16));
  return word;
}

// A name the disassembler makes: a letter and the four digits of an address.
bool ours(const std::string& name, char letter) {
  return name.size() == 5 && name[0] == letter &&
         name.find_first_not_of("0123456789ABCDEF", 1) == std::string::npos;
}

Shape shape(const std::string& source, bool generated_names) {
  Shape s;
  std::istringstream in(source);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find(';'));
    std::vector<std::string> tokens;
    std::string token;
    for (char c : line + " ") {
      if (c == ' ' || c == '\t' || c == ',' || c == '\r') {
        if (!token.empty()) tokens.push_back(token);
        token.clear();
      } else {
        token += char(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    while (!tokens.empty() && tokens[0].back() == ':' && tokens[0] != "ES:" && tokens[0] != "CS:" &&
           tokens[0] != "SS:" && tokens[0] != "DS:") {
      const std::string name = tokens[0].substr(0, tokens[0].size() - 1);
      if (generated_names || !ours(name, 'L')) s.names.push_back(name);
      tokens.erase(tokens.begin());
    }
    if (tokens.empty() || tokens[0] == "ORG") continue;
    if (tokens[0] == "DB" || tokens[0] == "DW") {
      if (tokens.size() > 1 && tokens[1] != "DUP" &&
          (generated_names || !(ours(tokens[1], 'D') || ours(tokens[1], 'L'))))
        s.names.push_back(tokens[1]);
      continue;
    }
    // A prefix is a statement of its own, also where the source wrote it on the same line.
    static const std::set<std::string> prefixes = {"REP",  "REPE", "REPZ", "REPNE", "REPNZ",
                                                   "LOCK", "ES:",  "CS:",  "SS:",   "DS:"};
    size_t first = 0;
    while (first + 1 < tokens.size() && prefixes.count(tokens[first]))
      s.statements.push_back(canonical(tokens[first++]) + " ");
    std::string statement;
    for (size_t k = first; k < tokens.size(); ++k) statement += canonical(tokens[k]) + " ";
    s.statements.push_back(statement);
  }
  return s;
}

TEST(Map, EachExampleComesBackWithItsOwnStatementsAndNames) {
  for (const auto& path : examples()) {
    const std::string source = read(path);
    korven::ListingOptions listing;
    listing.source_name = path.filename().string();
    const korven::ListingRun run = korven::assemble_listing(source, listing);
    korven::DisOptions options;
    options.names = korven::read_map(run.map);
    const std::string image(run.image.begin(), run.image.end());
    ASSERT_EQ(round_trip(image, options), "") << path;
    const korven::DisResult r = korven::disassemble(run.image.data(), run.image.size(), options);
    const Shape want = shape(source, true), got = shape(r.source, false);
    for (const auto& [g, w] :
         {std::pair(&got.statements, &want.statements), std::pair(&got.names, &want.names)}) {
      size_t k = 0;
      while (k < g->size() && k < w->size() && (*g)[k] == (*w)[k]) ++k;
      EXPECT_TRUE(k == g->size() && k == w->size())
          << path << ": at " << k << " of " << w->size() << ", "
          << (k < g->size() ? (*g)[k] : "(the end)") << " where the source has "
          << (k < w->size() ? (*w)[k] : "(the end)");
    }
  }
}

}  // namespace
