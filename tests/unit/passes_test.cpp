// When the last pass is left out. Leaving it out wrongly changes the image, which the case tables,
// the fuzzer and both_ways catch by running every source both ways; these cases catch the other
// fault, a last pass run for nothing, and the runs that must never leave it out.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "assembler.h"
#include "tests/support/kept_run.h"

namespace {

struct Outcome {
  bool skipped;
  size_t rerun;  // statements pass 3 ran before it caught up with pass 2
};

Outcome assemble(const std::string& source, korven::Observer* observer = nullptr,
                 bool all_passes = false, bool to_memory = false) {
  korven::Assembler a;
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  a.observer = observer;
  a.all_passes = all_passes;
  using korven::testing::ImageIn;
  korven::testing::run_kept(a, to_memory ? ImageIn::kMemory : ImageIn::kFile);
  return {a.skipped, a.compared};
}

struct Case {
  const char* name;
  const char* source;
  bool skipped;
  size_t rerun;
};

// clang-format off
const Case cases[] = {
  {"nothing differs",                       "MOV AX, 01\nMOV BX, 02\nL: NOP\nJMP L\n",      true,  0},
  // Pass 1 left the jump's 0 in the value, pass 2 its target; the first MOV copies that value
  // into the saved operand, the second overwrites both.
  {"a value left by pass 1 is overwritten", "MOV AX, 01\nMOV BX, 02\nJMP L\nL: NOP\n",      true,  2},
  // INT 03 is one byte shorter than INT 00, so V moves in pass 2, but before anything reads it.
  {"a variable moved before it is read",    "ORG 0\nNOP\nINT X\nX: NOP\nDB V 01\nMOV AX, V\n", true, 1},
  {"a variable moved after it is read",     "X: NOP\nMOV AX, X\nDB X 05\nMOV AX, 01\n",    false, 0},
  {"a statement dropped in pass 2",         "MOV AX, NOWHERE\nNOP\n",                       false, 0},
  // The DUP count is whatever the last pass left; nothing later catches up.
  {"a count that differs all along",        "DB DUP FAR FAR 05\nMOV AX, L\nL: NOP\n",      false, 4},
};
// clang-format on

TEST(LastPass, LeftOutExactlyWhenNothingDiffers) {
  for (const Case& c : cases) {
    const Outcome run = assemble(c.source);
    EXPECT_EQ(run.skipped, c.skipped) << c.name;
    if (run.skipped) {
      EXPECT_EQ(run.rerun, c.rerun) << c.name;
    }
  }
}

// A companion that asks for pass 3 whole.
struct WantsLastPass : korven::Observer {
  bool wants_last_pass(size_t) override { return true; }
};

TEST(LastPass, RunsWholeWhenAskedAndWithoutAFile) {
  korven::Observer watching;
  WantsLastPass asking;
  const char* source = "MOV AX, 01\nNOP\n";
  EXPECT_TRUE(assemble(source).skipped);
  EXPECT_TRUE(assemble(source, &watching).skipped);  // watching alone changes nothing
  EXPECT_FALSE(assemble(source, &asking).skipped);
  EXPECT_FALSE(assemble(source, nullptr, true).skipped);
  EXPECT_FALSE(assemble(source, nullptr, false, true).skipped);  // memory cannot be rewound
}

// A run with no output at all (a companion asking for diagnostics only) reads the source as often
// as it must and reports what a run with an output reports.
TEST(ReadOnce, WithoutAnOutputReportsAsAWholeRun) {
  const std::string source = "MOV AX, LATER\nDB V 01\nMOV AX, NOWHERE\nLATER: NOP\nDB V 02\n";
  auto diagnostics = [&](bool output) {
    korven::Assembler a;
    a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
    char* text = nullptr;
    size_t size = 0;
    a.diagnostics = open_memstream(&text, &size);
    a.console = std::tmpfile();
    std::FILE* image = output ? std::tmpfile() : nullptr;
    a.out.open(image);
    a.t = std::time(nullptr);
    EXPECT_EQ(a.assemble(), 0);
    std::fclose(a.diagnostics);
    std::fclose(a.console);
    std::string kept(text, size);
    std::free(text);
    return kept;
  };
  const std::string with_file = diagnostics(true);
  EXPECT_NE(with_file, "");
  EXPECT_EQ(diagnostics(false), with_file);
}

// The image with the last pass left out where it may be, and with every pass run.
std::string image(const std::string& source, bool all_passes) {
  korven::Assembler a;
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  a.all_passes = all_passes;
  return korven::testing::run_kept(a, korven::testing::ImageIn::kFile).image;
}

std::string repeated(const std::string& line, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += line;
  return out;
}

// Sources where pass 3 goes another way than pass 2 and must not stop early. A DUP count is
// whatever the pass before left in the operand value, so pass 2 and pass 3 reserve different
// blocks:
//  - after an ORG the location counter and the rest of the state are pass 2's again, but the
//    image is shorter or longer by the difference: standing where pass 2 stood in the state, at
//    another place in the image, is not having caught up;
//  - forty DUPs of the value that pass 1 left are 0x5000 bytes in pass 2; in pass 3 the value is
//    beyond 0x4000, so the DUPs reserve nothing and pass 3's image is five bytes: nothing of pass
//    2's may be left after it, with fewer statements than pass 3 compares and with more.
struct Diverging {
  const char* name;
  std::string source;
};

TEST(LastPass, ThatNeverCatchesUpWritesItsOwnImage) {
  const std::string dups = repeated("DW DUP FAR FAR 05\n", 40) + "DB V 01\nMOV AX, V\n";
  const Diverging diverging[] = {
      {"the state is pass 2's after an ORG, the place in the image is not",
       "DB DUP FAR FAR 05\nORG 0300\nMOV AX, 01\nMOV BX, L\nL: NOP\n"},
      {"pass 3's image is shorter, fewer statements than are compared", dups},
      {"pass 3's image is shorter, more statements than are compared",
       dups + repeated("NOP\n", 300)},
  };
  for (const Diverging& c : diverging) {
    const std::string every_pass = image(c.source, true);
    EXPECT_EQ(image(c.source, false), every_pass) << c.name;
    EXPECT_FALSE(assemble(c.source).skipped) << c.name;
  }
  EXPECT_EQ(image(dups, true).size(), 5u);  // the DUPs of pass 3 reserve nothing
}

}  // namespace

namespace {

// One run of a source to a file, with what it leaves behind.
struct Ran {
  korven::testing::KeptRun kept;
  korven::RunState state;
  uint64_t pass_2;   // statements pass 2 ran
  uint64_t patched;  // of those, the ones written from a name
};

Ran run_to_file(const std::string& source, bool all_passes) {
  korven::Assembler a;
  a.in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  a.all_passes = all_passes;
  Ran ran{korven::testing::run_kept(a, korven::testing::ImageIn::kFile), a, a.pass_2_statements,
          a.pass_2_patched};
  ran.kept.console = korven::testing::untimed(ran.kept.console);
  return ran;
}

struct ReadOnce {
  const char* name;
  const char* source;
  uint64_t pass_2;       // statements pass 2 runs, of those the source has
  uint64_t patched = 0;  // of those, the ones written from a name
};

// Pass 2 starts from what pass 1 left at the end and runs its statements until it stands where
// pass 1 stood (labels are statements of their own), then runs only what pass 1 noted: a name
// defined further down, a diagnostic, a number after FAR, a second definition. Each source tests
// one thing that pass 1 must note or track for pass 2; a fault there changes the image, the
// diagnostics or the state the run ends in, all of which must be what running every pass gives.
// clang-format off
const ReadOnce read_once[] = {
  // MOV sets the register fields that JMP, read last in pass 1, left; nothing is noted.
  {"in step after two statements",     "NOP\nMOV AX, 01\nL: NOP\nJMP L\n",                 2},
  // The jump runs again; the rest is left out.
  {"a name defined further down",      "JMP L\nNOP\nL: NOP\n",                             1},
  // DB takes the value the jump left in num, which pass 2 knows and pass 1 did not.
  {"a number after FAR FAR",           "JMP L\nNOP\nDB X FAR FAR 05\nL: NOP\n",            2},
  // Whatever pass 2 leaves out, num and num2 end as a whole pass 2 leaves them: the last
  // statement sets them with a number, brackets or a name, copies num, or exchanges a memory
  // operand. The first MOV sets every operand field that any of those leaves, so pass 2 is in step
  // after it whatever pass 1 left (after the label before it, where there is one).
  {"num set by a number",     "MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nMOV AX, 05\n",         2, 1},
  {"num set by brackets",     "MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nMOV [BX+02], AX\n",    2, 1},
  {"num set by a name",       "K: MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nMOV AX, K\n",       3, 1},
  {"num copied to num2",      "MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nMOV AX, BX\n",         2, 1},
  // OUT writes the name's address as a byte: it lies below 0100 here, so nothing is reported.
  {"num2 set by a name",      "ORG 0\nV: MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nOUT V, AL\n", 4},
  {"num2 from memory",        "MOV AX, [BX+SI+01]\nJMP L\nL: NOP\nMOV AX, [BX+03]\n",    2, 1},
  // The MOV that reads X is left out; the second definition moves X, so pass 3 must not take
  // pass 2's image, which holds the first address.
  {"a variable read, then moved",
   "MOV AX, [BX+SI+01]\nDB X 01\nMOV AX, X\nJMP L\nDB X 02\nL: NOP\nMOV AX, [BX+SI+01]\n",  6, 1},
  // The second definition moves X in pass 2; from there every statement runs.
  {"a name defined twice",             "JMP L\nDB X 01\nDB X 02\nMOV AX, X\nL: NOP\n",     5},
  // Pass 2 starts at 0200 and moves V; after ORG it would be in step, but the MOV reads V.
  {"a variable moved by the origin",   "DB V 01\nORG 0200\nNOP\nMOV AX, V\n",              4},
  // Printed in pass 2 only, on their lines.
  {"diagnostics",                      "JMP L\nNOP\nMOV CS, AX\nNOP\nINT 0100\nL: NOP\n",  4},
  // A near call, loop or jump to a name further down is written from the name's address, not run;
  // the jump to a name never defined runs (and is reported), and so does every statement after it
  // until pass 2 meets pass 1 again; a short jump out of reach runs, and reports it.
  {"calls and jumps written from the name", "CALL L\nLOOP L\nNOP\nJZ L\nL: NOP\n",        3, 2},
  {"a jump to a name never defined",   "JMP L\nJMP NOWHERE\nNOP\nJMP L\nNOP\nL: NOP\n",  7, 0},
  {"a short jump out of reach",        "JMP L\nDB DUP 0100\nL: NOP\nJMP M\nNOP\nM: NOP\n", 2, 1},
};
// clang-format on

TEST(ReadOnce, PassTwoLeavesOutWhatPassOneSawAsItDoes) {
  for (const ReadOnce& c : read_once) {
    const Ran fast = run_to_file(c.source, false), every = run_to_file(c.source, true);
    EXPECT_EQ(fast.kept.image, every.kept.image) << c.name;
    EXPECT_EQ(fast.kept.diagnostics, every.kept.diagnostics) << c.name;
    EXPECT_EQ(fast.kept.console, every.kept.console) << c.name;
    EXPECT_EQ(fast.kept.code, every.kept.code) << c.name;
    EXPECT_TRUE(fast.state == every.state) << c.name;
    EXPECT_EQ(fast.pass_2, c.pass_2) << c.name;
    EXPECT_EQ(fast.patched, c.patched) << c.name;
  }
}

}  // namespace
