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

TEST(LastPass, RunsWholeForACompanionWhenAskedAndWithoutAFile) {
  korven::Observer watching;
  const char* source = "MOV AX, 01\nNOP\n";
  EXPECT_TRUE(assemble(source).skipped);
  EXPECT_FALSE(assemble(source, &watching).skipped);  // it sees every statement of pass 3
  EXPECT_FALSE(assemble(source, nullptr, true).skipped);
  EXPECT_FALSE(assemble(source, nullptr, false, true).skipped);  // memory cannot be rewound
}

}  // namespace
