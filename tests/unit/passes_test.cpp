// When the last pass is left out. Leaving it out wrongly changes the image, which the case tables,
// the fuzzer and both_ways catch by running every source both ways; these cases catch the other
// fault, a last pass run for nothing, and the runs that must never leave it out.
#include <gtest/gtest.h>

#include <cstdio>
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
