// The playground's machine as its worker drives it: Step back over ten thousand instructions and
// more puts every register and every byte the program wrote back as it was, and Step over takes
// a LOOP and a REP as one.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
const char* machine_load(const uint8_t* image, uint32_t size, const uint8_t* input,
                         uint32_t input_size, int redirected);
int machine_go(int how, int32_t target, uint32_t budget);
int machine_step_back();
uint32_t machine_history();
const uint16_t* machine_registers();
const uint8_t* machine_memory();
}

namespace {

constexpr int kStopped = 3;
constexpr int kStep = 2;
constexpr int kOver = 3;

// Assembled by NASM from:
//   mov si, 0x200 / mov cx, 15000 / L: inc ax / mov [si], ax / inc si / loop L / int 0x20
// Each round writes a word one byte further on: every step back has memory to put back.
const std::vector<uint8_t> kLoop = {0xBE, 0x00, 0x02, 0xB9, 0x98, 0x3A, 0x40,
                                    0x89, 0x04, 0x46, 0xE2, 0xFA, 0xCD, 0x20};

using Registers = std::array<uint16_t, 14>;

Registers registers() {
  Registers r;
  std::memcpy(r.data(), machine_registers(), sizeof r);
  return r;
}

// The bytes the loop writes: 200h to the end of the program's segment.
std::vector<uint8_t> written() {
  const uint8_t* at = machine_memory() + 0x10200;
  return std::vector<uint8_t>(at, at + 0xFE00);
}

void load() { ASSERT_STREQ(machine_load(kLoop.data(), uint32_t(kLoop.size()), nullptr, 0, 1), ""); }

TEST(MachineWeb, StepBackReachesTenThousandInstructionsAndMore) {
  load();
  constexpr int kSteps = 25000;  // past the point where the oldest history is let go
  std::vector<Registers> before(kSteps);
  std::vector<std::vector<uint8_t>> memory;
  for (int k = 0; k < kSteps; ++k) {
    before[k] = registers();
    if (k % 2500 == 0) {
      memory.push_back(written());
    }
    ASSERT_EQ(machine_go(kStep, -1, 1), kStopped) << k;
  }
  EXPECT_NE(before.back(), registers());
  uint32_t reach = machine_history();
  ASSERT_GE(reach, 10000u);
  for (int k = kSteps - 1; k >= kSteps - int(reach); --k) {
    ASSERT_EQ(machine_step_back(), 1) << k;
    ASSERT_EQ(registers(), before[k]) << "after stepping back to instruction " << k;
    if (k % 2500 == 0) {
      ASSERT_EQ(written(), memory[k / 2500]) << k;
    }
  }
  EXPECT_EQ(machine_step_back(), 0) << "nothing is left to take back";
  // And on from there, as if the steps had never been taken.
  int k = kSteps - int(reach);
  ASSERT_EQ(machine_go(kStep, -1, 1), kStopped);
  EXPECT_EQ(registers(), before[k + 1]);
}

TEST(MachineWeb, StepOverTakesALoopAsOne) {
  load();
  for (int k = 0; k < 5; ++k) ASSERT_EQ(machine_go(kStep, -1, 1), kStopped);
  Registers at_loop = registers();
  ASSERT_EQ(at_loop[12], 0x10A);  // IP at the LOOP
  ASSERT_EQ(at_loop[1], 15000);   // CX
  ASSERT_EQ(machine_go(kOver, -1, 1000000), kStopped);
  Registers after = registers();
  EXPECT_EQ(after[12], 0x10C);  // past it, at INT 20h
  EXPECT_EQ(after[1], 0);
  EXPECT_EQ(after[0], 15000);  // AX: one INC a round
  // Step back takes back the last round's LOOP alone.
  ASSERT_EQ(machine_step_back(), 1);
  EXPECT_EQ(registers()[12], 0x10A);
  EXPECT_EQ(registers()[1], 1);
}

// Assembled by NASM from: mov cx, 5 / mov di, 0x300 / mov al, 0x41 / rep stosb / int 0x20
TEST(MachineWeb, StepOverTakesARepAsOne) {
  const std::vector<uint8_t> rep = {0xB9, 0x05, 0x00, 0xBF, 0x00, 0x03,
                                    0xB0, 0x41, 0xF3, 0xAA, 0xCD, 0x20};
  ASSERT_STREQ(machine_load(rep.data(), uint32_t(rep.size()), nullptr, 0, 1), "");
  for (int k = 0; k < 3; ++k) ASSERT_EQ(machine_go(kStep, -1, 1), kStopped);
  ASSERT_EQ(registers()[12], 0x108);  // IP at the REP
  ASSERT_EQ(machine_go(kOver, -1, 1000), kStopped);
  EXPECT_EQ(registers()[12], 0x10A);  // past it
  EXPECT_EQ(registers()[1], 0);       // CX
  EXPECT_EQ(registers()[7], 0x305);   // DI
  const uint8_t* at = machine_memory() + 0x10300;
  EXPECT_EQ(std::vector<uint8_t>(at, at + 6), (std::vector<uint8_t>{'A', 'A', 'A', 'A', 'A', 0}));
  // Step back takes back the last byte stored alone.
  ASSERT_EQ(machine_step_back(), 1);
  EXPECT_EQ(registers()[12], 0x108);
  EXPECT_EQ(registers()[1], 1);
  EXPECT_EQ(at[4], 0);
}

}  // namespace
