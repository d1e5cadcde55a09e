// The DOS machine as the playground drives it: run_for() in budgets, a console whose keys come
// later, and output that fails.
#include "dos_machine.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace korven {
namespace {

// Keys given out as the test hands them over; kNotYet while there are none, kEnd once closed.
class ScriptedConsole : public Console {
 public:
  int read() override {
    if (keys.empty()) return closed ? kEnd : kNotYet;
    int key = keys.front();
    keys.pop_front();
    return key;
  }
  bool ready() override { return !keys.empty(); }
  bool ended() const override { return keys.empty() && closed; }
  bool write(int handle, const uint8_t* bytes, size_t size) override {
    if (failing) return false;
    (handle == 2 ? errors : output).append(reinterpret_cast<const char*>(bytes), size);
    return true;
  }
  void type(const std::string& text) { keys.insert(keys.end(), text.begin(), text.end()); }
  std::deque<int> keys;
  bool closed = false, failing = false;
  std::string output, errors;
};

// MOV DX, 120h; MOV AH, 0Ah; INT 21h; MOV AL, [121h]; MOV AH, 4Ch; INT 21h; the buffer at 120h
// holds 10 characters. The exit code is the length of the line.
std::vector<uint8_t> line_program() {
  std::vector<uint8_t> image = {0xBA, 0x20, 0x01, 0xB4, 0x0A, 0xCD, 0x21,
                                0xA0, 0x21, 0x01, 0xB4, 0x4C, 0xCD, 0x21};
  image.resize(0x20, 0x90);
  image.push_back(10);
  return image;
}

TEST(DosMachine, ALineWaitsForItsKeysAndKeepsWhatWasTyped) {
  ScriptedConsole console;
  DosMachine machine(console);
  std::string error;
  ASSERT_TRUE(machine.load(line_program(), "", MachineOptions{}, error)) << error;
  console.type("ab");
  Outcome outcome = machine.run_for(1000);
  EXPECT_EQ(outcome.ending, Ending::kWaitingForInput);
  EXPECT_EQ(console.output, "ab");
  outcome = machine.run_for(1000);  // still nothing typed
  EXPECT_EQ(outcome.ending, Ending::kWaitingForInput);
  console.type("c\r");
  outcome = machine.run_for(1000);
  EXPECT_EQ(outcome.ending, Ending::kExited);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(console.output, "abc\r");
  EXPECT_EQ(machine.cpu().read8(Cpu::linear(DosMachine::kSegment, 0x122)), 'a');
}

TEST(DosMachine, ABudgetPausesAndTheNextCallGoesOn) {
  // MOV CX, 1000; LOOP $; MOV AX, 4C05h; INT 21h.
  std::vector<uint8_t> image = {0xB9, 0xE8, 0x03, 0xE2, 0xFE, 0xB8, 0x05, 0x4C, 0xCD, 0x21};
  ScriptedConsole console;
  DosMachine machine(console);
  std::string error;
  ASSERT_TRUE(machine.load(image, "", MachineOptions{}, error)) << error;
  int pauses = 0;
  Outcome outcome;
  for (;;) {
    outcome = machine.run_for(100);
    if (outcome.ending != Ending::kPaused) break;
    ++pauses;
    ASSERT_LT(pauses, 100);
  }
  EXPECT_EQ(outcome.ending, Ending::kExited);
  EXPECT_EQ(outcome.exit_code, 5);
  EXPECT_EQ(pauses, 10);
  EXPECT_EQ(machine.executed(), 1003u);  // MOV, 1000 LOOPs, MOV, INT
}

TEST(DosMachine, OutputThatFailsEndsTheRun) {
  // MOV DL, 'x'; MOV AH, 2; INT 21h; MOV AX, 4C00h; INT 21h.
  std::vector<uint8_t> image = {0xB2, 'x', 0xB4, 0x02, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
  ScriptedConsole console;
  console.failing = true;
  DosMachine machine(console);
  std::string error;
  ASSERT_TRUE(machine.load(image, "", MachineOptions{}, error)) << error;
  Outcome outcome = machine.run(1000);
  EXPECT_EQ(outcome.ending, Ending::kOutputFailed);
  EXPECT_NE(outcome.message.find("standard output"), std::string::npos);
}

TEST(DosMachine, TheKeyboardBiosWaitsAndEndsWithCtrlZ) {
  // MOV AH, 0; INT 16h; MOV BX, AX; MOV AH, 0; INT 16h; CMP AX, 2C1Ah; JNE +4; MOV AL, BL;
  // MOV AH, 4Ch; INT 21h: exits with the first key when the second is the end of the input.
  std::vector<uint8_t> image = {0xB4, 0x00, 0xCD, 0x16, 0x89, 0xC3, 0xB4, 0x00, 0xCD, 0x16, 0x3D,
                                0x1A, 0x2C, 0x75, 0x02, 0x88, 0xD8, 0xB4, 0x4C, 0xCD, 0x21};
  ScriptedConsole console;
  DosMachine machine(console);
  std::string error;
  ASSERT_TRUE(machine.load(image, "", MachineOptions{}, error)) << error;
  EXPECT_EQ(machine.run_for(1000).ending, Ending::kWaitingForInput);
  console.type("q");
  EXPECT_EQ(machine.run_for(1000).ending, Ending::kWaitingForInput);
  console.closed = true;
  Outcome outcome = machine.run_for(1000);
  EXPECT_EQ(outcome.ending, Ending::kExited);
  EXPECT_EQ(outcome.exit_code, 'q');
}

}  // namespace
}  // namespace korven
