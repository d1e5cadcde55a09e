// A DOS .COM program on an emulated CPU. Memory holds what DOS and the BIOS leave there for a
// program: the interrupt vector table, the BIOS data area, a chain of memory control blocks, the
// environment, the program segment prefix and the image at 100h. The DOS and BIOS services are
// served by the machine itself through the default vectors; a program that installs a vector of
// its own has its handler called. The CPU is held to the instructions of an 8086 unless a later
// one is asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dos_files.h"
#include "tracer.h"

struct uc_struct;
struct uc_context;

namespace korven {

// How a run ended. The program's own exit code only means something after kExited.
enum class Ending {
  kExited,              // INT 20h, INT 21h function 00h or 4Ch, or a RET to the prefix
  kDivideOverflow,      // a divide error with DOS's own handler in place: ended as DOS ends it
  kBreak,               // the program reached a --break address
  kInstructionLimit,    // the program ran longer than the limit allows
  kUnhandledInterrupt,  // an interrupt or DOS function that the machine does not provide
  kInvalidOpcode,       // the CPU met bytes that are no instruction, or none of an 8086
  kCpuFault,            // any other failure of the emulated CPU
};

struct Outcome {
  Ending ending = Ending::kExited;
  uint8_t exit_code = 0;  // AL of function 4Ch; 0 for the other ways to exit
  std::string message;    // what went wrong, for every ending but kExited
};

struct MachineOptions {
  std::string program_name = "PROGRAM.COM";  // as DOS knows it, after the environment
  std::string dir = ".";                     // the root of drive C:
  bool cpu_386 = false;                      // let 80186 to 80386 instructions run
  bool strict_dos = false;                   // stop at a DOS function the machine lacks
  uint8_t fill = 0;                          // the program's memory past the image
  std::optional<std::tm> clock;              // a fixed date and time for 2Ah and 2Ch
  std::FILE* trace = nullptr;                // one line per executed instruction
  const SymbolMap* map = nullptr;            // names for the trace and the break addresses
  std::set<uint32_t> breaks;                 // linear addresses
};

class DosMachine {
 public:
  // The largest image that fits between the prefix and the end of the segment.
  static constexpr uint32_t kMaxImage = 0xFF00;
  static constexpr uint16_t kSegment = 0x1000;  // the program segment prefix, in paragraphs

  // The program reads its keyboard input from the descriptor `input` and writes to `output`
  // (standard output) and `error_output` (handle 2, and the runner's own messages).
  DosMachine(int input, std::FILE* output, std::FILE* error_output);
  ~DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  // Sets up memory, the prefix with the command tail (cut to 126 bytes, as DOS does) and the
  // image. False, with `error` set, when the image does not fit, the directory cannot be opened
  // or the emulator cannot start.
  bool load(const std::vector<uint8_t>& image, const std::string& tail,
            const MachineOptions& options, std::string& error);

  // Runs the loaded program until it exits, fails or has executed `limit` instructions.
  Outcome run(uint64_t limit);

 private:
  // The callbacks the emulator makes; they only forward to the members below.
  static void on_interrupt(uc_struct* uc, uint32_t number, void* self);
  static void on_count(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static void on_check(uc_struct* uc, uint64_t address, uint32_t size, void* self);
  static bool on_invalid(uc_struct* uc, void* self);

  void check(uint32_t address);
  void stop_at(uint32_t address, Ending ending);
  void interrupt(uint32_t number);
  void serve(uint32_t number, bool from_stub, uint16_t at);
  void dispatch(uint32_t number, uint16_t return_ip, bool exception);
  void cpm_call();
  bool dos(uint8_t function);
  bool dos_files(uint8_t function);
  bool dos_memory(uint8_t function);
  void stop(Ending ending, std::string message);

  void place_system(const std::vector<uint8_t>& image, const std::string& tail);
  void parse_fcb(const std::string& tail, size_t& at, uint32_t fcb, uint8_t& result);

  uint16_t reg(int id);
  void set_reg(int id, uint16_t value);
  Registers registers();
  void set_registers(const Registers& r);
  void set_flag(uint16_t mask, bool on);
  void fail(uint16_t error);  // CF set, AX = the DOS error
  void succeed();             // CF clear
  uint8_t byte_at(uint32_t linear) const;
  uint16_t word_at(uint32_t linear) const;
  void put(uint32_t linear, const uint8_t* bytes, size_t size);
  void put_word(uint32_t linear, uint16_t value);
  void push(uint16_t value);
  std::string string_at(uint32_t linear, size_t limit);
  std::string where(uint16_t cs, uint16_t ip) const;
  std::string where(uint16_t ip);
  bool read_key(uint8_t& key);
  bool key_ready();
  void write_console(int handle, const uint8_t* bytes, size_t size);
  void now(std::tm& time, int& hundredths) const;

  // The memory control blocks: the program owns all that is left at start, as DOS gives it.
  uint16_t allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
  uint16_t release(uint16_t segment);
  uint16_t resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
  void merge_free();

  uc_struct* uc_ = nullptr;
  uc_context* start_context_ = nullptr;
  std::vector<uint8_t> memory_;
  int input_;
  bool input_tty_ = false;
  std::string pending_input_;
  bool input_ended_ = false;
  std::FILE* output_;
  std::FILE* error_output_;
  MachineOptions options_;
  DosFiles files_;
  std::unique_ptr<Tracer> tracer_;
  uint64_t executed_ = 0;
  uint64_t limit_ = 0;
  bool stopped_ = false;
  bool invalid_ = false;
  bool restart_ = false;          // a hook moved CS:IP; go on from there
  bool restore_context_ = false;  // and clear the CPU's memory of the exception first
  bool pushf_pending_ = false;    // the last instruction was PUSHF: show the 8086's flag bits
  bool push_sp_pending_ = false;  // or PUSH SP, which pushes SP after the push on an 8086
  bool output_written_ = false;
  uint8_t last_key_ = 0;  // a line feed right after a carriage return is no line end
  Outcome outcome_;
};

}  // namespace korven
