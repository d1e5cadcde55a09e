// A DOS .COM program on our own 8086. Memory holds what DOS and the BIOS leave there for a
// program: the interrupt vector table, the BIOS data area, a chain of memory control blocks, the
// environment, the program segment prefix and the image at 100h; the text screen at B800h and
// the graphics screen at A000h are memory too. The DOS and BIOS services are served by the
// machine itself behind the default vectors; a program that installs a vector of its own has its
// handler called. The keyboard and the console are a Console, so the same machine serves
// korven-run's standard streams and the playground's page.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console.h"
#include "dos_files.h"
#include "machine/cpu.h"
#include "memory_blocks.h"
#include "tracer.h"

namespace korven {

// How a run ended. The program's own exit code only means something after kExited.
enum class Ending {
  kExited,              // INT 20h, INT 21h function 00h or 4Ch, or a RET to the prefix
  kDivideOverflow,      // a divide error with DOS's own handler in place: ended as DOS ends it
  kBreak,               // the program reached a --break address
  kInstructionLimit,    // the program ran longer than the limit allows
  kUnhandledInterrupt,  // an interrupt or DOS function that the machine does not provide
  kInvalidOpcode,       // an opcode the chosen CPU lacks
  kCpuFault,            // any other failure of the emulated CPU
  kOutputFailed,        // standard output, standard error or the trace could not be written
  kPaused,              // run_for(): the budget is spent; call it again to go on
  kWaitingForInput,     // run_for(): the program waits for a key that has not come yet
};

struct Outcome {
  Ending ending = Ending::kExited;
  uint8_t exit_code = 0;  // AL of function 4Ch; 0 for the other ways to exit
  std::string message;    // what went wrong, for every ending but kExited, kPaused, kWaiting...
};

struct MachineOptions {
  std::string program_name = "PROGRAM.COM";  // as DOS knows it, after the environment
  std::string dir = ".";                     // the root of drive C:
  CpuModel cpu = CpuModel::k8086;
  bool lenient_dos = false;  // a DOS function the machine lacks returns AL=0 instead of stopping
  uint8_t fill = 0;          // the program's memory past the image
  uint64_t quota = DosFiles::kDefaultQuota;  // what the program may add to the files of C:
  std::optional<std::tm> clock;              // a fixed date and time for 2Ah, 2Ch and INT 1Ah
  std::FILE* trace = nullptr;                // one line per executed instruction
  const SymbolMap* map = nullptr;            // names for the trace and the break addresses
  std::set<uint32_t> breaks;                 // linear addresses
};

class DosMachine : private CpuHost, private MemoryAccess {
 public:
  // The largest image that fits between the prefix and the end of the segment.
  static constexpr uint32_t kMaxImage = 0xFF00;
  static constexpr uint16_t kSegment = 0x1000;  // the program segment prefix, in paragraphs

  explicit DosMachine(Console& console);
  ~DosMachine() override;
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  // Sets up memory, the prefix with the command tail (cut to 126 bytes, as DOS does) and the
  // image. False, with `error` set, when the image does not fit or the directory cannot be
  // opened.
  bool load(const std::vector<uint8_t>& image, const std::string& tail,
            const MachineOptions& options, std::string& error);

  // Runs the loaded program until it exits, fails or has executed `limit` instructions (the
  // machine's own work for it counted in).
  Outcome run(uint64_t limit);
  // Runs at most `budget` instructions more and returns kPaused when they are spent, or
  // kWaitingForInput when the program asked for a key that has not come; the next call goes on
  // (a service waiting for a key is entered again, a line of function 0Ah kept as far as typed).
  Outcome run_for(uint64_t budget);

  Cpu& cpu() { return *cpu_; }
  uint64_t executed() const { return cpu_ ? cpu_->executed() : 0; }

 private:
  // CpuHost.
  bool interrupt(Cpu& cpu, uint8_t number) override;
  // MemoryAccess, for the memory blocks.
  uint8_t get(uint32_t linear) const override { return cpu_->read8(linear); }
  void put(uint32_t linear, uint8_t value) override { cpu_->write8(linear, value); }

  Outcome go(uint64_t budget, bool pause);
  void serve(uint8_t number, uint16_t at);
  void cpm_call();
  void unprovided(const std::string& what, uint16_t at);
  bool dos(uint8_t function, uint16_t at);
  bool dos_console(uint8_t function);
  bool dos_files(uint8_t function);
  bool dos_directories(uint8_t function);
  bool dos_memory(uint8_t function);
  bool dos_system(uint8_t function);
  void ioctl();
  void video();
  void keyboard();
  void clock_service();
  void stop(Ending ending, std::string message);
  // A key for a service that waits for one: the key, Console::kEnd, or Console::kNotYet after
  // the run was stopped to wait (the service is entered again when it goes on).
  int wait_for_key();
  void enter_again();  // the service in progress runs again when the run goes on
  void stop_at_break();
  uint32_t ticks() const;  // INT 1Ah's count since midnight

  void place_system(const std::vector<uint8_t>& image, const std::string& tail);
  uint8_t parse_name(uint32_t& from, uint32_t fcb, uint8_t flags);

  // Registers and memory.
  uint16_t reg(Reg16 r) const { return cpu_->reg(r); }
  void set_reg(Reg16 r, uint16_t value) { cpu_->set_reg(r, value); }
  uint8_t ah() const { return uint8_t(cpu_->reg(kAX) >> 8); }
  uint8_t al() const { return uint8_t(cpu_->reg(kAX)); }
  void set_al(uint8_t value) { cpu_->set_reg8(kAL, value); }
  Registers registers() const;
  void set_flag(uint16_t mask, bool on);
  void fail(uint16_t error);  // CF set, AX = the DOS error
  void succeed();             // CF clear
  uint8_t byte_at(uint32_t linear) const { return cpu_->read8(linear); }
  uint16_t word_at(uint32_t linear) const {
    return uint16_t(byte_at(linear) | (byte_at((linear + 1) & 0xFFFFF) << 8));
  }
  void put_bytes(uint32_t linear, const uint8_t* bytes, size_t size);
  void put_word(uint32_t linear, uint16_t value);
  std::string string_at(uint16_t segment, uint16_t offset, size_t limit) const;
  std::string where(uint16_t cs, uint16_t ip) const;
  std::string where(uint16_t ip) const;
  // The machine's own work for the program, counted against the limit.
  void charge(uint64_t work);

  // The console: keys and output. write_console() stops the run when the output fails.
  int next_key();  // Console::read, with a key taken back by INT 16h 01h first
  bool write_console(int handle, const uint8_t* bytes, size_t size);
  bool write_char(uint8_t c) { return write_console(1, &c, 1); }
  void now(std::tm& time, int& hundredths) const;

  // The screen.
  void teletype(uint8_t c);
  void scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left, uint8_t bottom,
              uint8_t right);
  void set_video_mode(uint8_t mode);

  // The system file table behind the prefix's handles: devices and files.
  struct SystemFile {
    Device device = Device::kNone;  // kNone for a file
    int file = -1;                  // DosFiles' number of a file
    int users = 0;                  // handles that refer to it
  };
  uint8_t handle_entry(uint16_t handle) const;
  uint16_t open_entry(Device device, int file, uint16_t& handle);
  void release_entry(uint8_t sft);

  std::unique_ptr<Cpu> cpu_;
  Console& console_;
  MachineOptions options_;
  DosFiles files_;
  std::unique_ptr<MemoryBlocks> blocks_;
  std::unique_ptr<Tracer> tracer_;
  std::vector<SystemFile> sft_;
  uint64_t end_ = 0;    // the instruction count the current run goes to
  uint64_t limit_ = 0;  // run()'s limit, for its message
  uint64_t next_tick_ = 0;
  bool finished_ = false;      // the program has ended; a further run changes nothing
  bool resume_break_ = false;  // the last run stopped at a break: go on past it
  uint16_t service_cs_ = 0, service_at_ = 0;  // the INT instruction being served
  bool output_written_ = false;
  int32_t tick_offset_ = 0;  // INT 1Ah function 01h's change to the count
  uint64_t blocks_charged_ = 0;
  uint64_t files_charged_ = 0;
  bool stopped_ = false;
  Outcome outcome_;
  int held_key_ = Console::kNotYet;  // a key INT 16h 01h looked at; kNotYet when none
  uint8_t last_key_ = 0;             // a line feed right after a carriage return is no line end
  bool line_open_ = false;           // function 0Ah waits for more of its line
  std::vector<uint8_t> line_;
  std::vector<uint8_t> console_read_;  // function 3Fh's bytes from the console so far
  uint16_t dta_segment_ = kSegment, dta_offset_ = 0x80;
  uint8_t strategy_ = 0;  // function 58h's
  bool break_check_ = false;
  bool verify_ = false;
  uint16_t psp_ = kSegment;
  uint16_t last_error_ = 0;
  int64_t start_seconds_ = 0;  // the clock at the start, for INT 1Ah
  int start_hundredths_ = 0;
};

}  // namespace korven
