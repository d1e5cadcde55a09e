// A DOS .COM program on an emulated CPU: one 64 KiB segment holding a minimal program segment
// prefix and the image at 0x100, and just enough of the DOS and BIOS services for programs that
// read the keyboard and print text. Everything else a program asks of the system stops the run
// with a message that says what it asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct uc_struct;

namespace korven {

// How a run ended. The program's own exit code only means something after kExited.
enum class Ending {
  kExited,              // INT 20h, INT 21h function 00h or 4Ch, or a RET to the prefix
  kInstructionLimit,    // the program ran longer than the limit allows
  kUnhandledInterrupt,  // an interrupt or DOS function that the machine does not provide
  kInvalidOpcode,       // the CPU met bytes that are no instruction
  kCpuFault,            // any other failure of the emulated CPU
};

struct Outcome {
  Ending ending = Ending::kExited;
  uint8_t exit_code = 0;  // AL of function 4Ch; 0 for the other ways to exit
  std::string message;    // what went wrong, for every ending but kExited
};

class DosMachine {
 public:
  // The largest image that fits between the prefix and the end of the segment.
  static constexpr uint32_t kMaxImage = 0xFF00;
  static constexpr uint16_t kSegment = 0x1000;  // where the program segment starts, in paragraphs

  // The program reads its keyboard input from `input` and writes to `output` (handle 1) and
  // `error_output` (handle 2).
  DosMachine(std::FILE* input, std::FILE* output, std::FILE* error_output);
  ~DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  // Places the prefix with the command tail (cut to 126 bytes, as DOS does) and the image.
  // False, with `error` set, when the image does not fit or the emulator cannot start.
  bool load(const std::vector<uint8_t>& image, const std::string& tail, std::string& error);

  // Runs the loaded program until it exits, fails or has executed `limit` instructions.
  Outcome run(uint64_t limit);

 private:
  // The callbacks the emulator makes; they only forward to the members below.
  static void on_interrupt(uc_struct* uc, uint32_t number, void* self);
  static void on_instruction(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static bool on_invalid(uc_struct* uc, void* self);

  void interrupt(uint32_t number);
  bool dos(uint8_t function);
  void stop(Ending ending, std::string message);

  uint16_t reg(int id);
  void set_reg(int id, uint16_t value);
  void set_carry(bool on);
  uint8_t byte_at(uint16_t segment, uint16_t offset);
  int read_key();
  std::string where(uint16_t offset);

  uc_struct* uc_ = nullptr;
  std::FILE* input_;
  std::FILE* output_;
  std::FILE* error_output_;
  uint64_t executed_ = 0;
  uint64_t limit_ = 0;
  bool stopped_ = false;
  bool invalid_ = false;
  Outcome outcome_;
};

}  // namespace korven
