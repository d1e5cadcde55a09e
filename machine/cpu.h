// An 8086 of our own: the processor korven-run's DOS and the playground run programs on. It
// executes every opcode byte as the recorded behaviour of a real 8086 shows (aliases, undocumented
// forms and the flags an instruction leaves undefined included), or, when asked, as an 80186. It
// knows nothing of DOS: the machine around it supplies memory contents, I/O ports and what happens
// at an interrupt through CpuHost.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korven {

// Register numbers in the 8086's own order, so that a ModRM reg or rm field indexes them.
enum Reg16 : uint8_t { kAX, kCX, kDX, kBX, kSP, kBP, kSI, kDI };
enum Reg8 : uint8_t { kAL, kCL, kDL, kBL, kAH, kCH, kDH, kBH };
enum Seg : uint8_t { kES, kCS, kSS, kDS };

// The flag bits of FLAGS.
enum Flag : uint16_t {
  kCF = 0x0001,
  kPF = 0x0004,
  kAF = 0x0010,
  kZF = 0x0040,
  kSF = 0x0080,
  kTF = 0x0100,
  kIF = 0x0200,
  kDF = 0x0400,
  kOF = 0x0800,
};

enum class CpuModel : uint8_t { k8086, k80186 };

// Every register of the processor. `flags` reads as PUSHF would push it (on an 8086 bits 12 to
// 15 are set and bits 1 set, 3 and 5 clear).
struct CpuState {
  uint16_t regs[8] = {};   // AX CX DX BX SP BP SI DI
  uint16_t sregs[4] = {};  // ES CS SS DS
  uint16_t ip = 0;
  uint16_t flags = 0xF002;
};

// Why run() returned.
enum class CpuStop : uint8_t {
  kBudget,     // it executed as many instructions as it was given
  kRequested,  // the host called stop() from a hook
  kHalted,     // HLT: CS:IP is past it
  kBreak,      // CS:IP reached a linear address marked with set_break
  kInvalid,    // an opcode the chosen model lacks (80186: no 8086 alias of it exists); CS:IP at it
};

class Cpu;

// What the machine around the processor provides.
class CpuHost {
 public:
  virtual ~CpuHost() = default;
  // Called when interrupt `number` is about to be taken: INT n, INT 3, INTO with OF set, a divide
  // error (0) and the single-step trap (1). IP is already past the instruction (for a divide
  // error too, as an 8086 pushes it; an 80186 returns to the divide, and to BOUND for interrupt
  // 5). Return true when the host did the work itself: nothing is
  // pushed and execution goes on at CS:IP as the host left it. Return false to take the vector
  // as the processor does (push FLAGS, CS, IP; clear IF and TF; jump through 0:number*4).
  virtual bool interrupt(Cpu& cpu, uint8_t number) = 0;
  // I/O ports: a port nothing is connected to reads FFh, as the recorded bus does.
  virtual uint8_t in(Cpu& cpu, uint16_t port) {
    (void)cpu, (void)port;
    return 0xFF;
  }
  virtual void out(Cpu& cpu, uint16_t port, uint8_t value) { (void)cpu, (void)port, (void)value; }
};

class Cpu {
 public:
  static constexpr uint32_t kMemorySize = 0x100000;  // 1 MiB; addresses wrap at FFFFFh

  explicit Cpu(CpuHost& host, CpuModel model = CpuModel::k8086);

  // Registers.
  CpuState state() const;
  void set_state(const CpuState& s);
  uint16_t reg(Reg16 r) const;
  void set_reg(Reg16 r, uint16_t value);
  uint8_t reg8(Reg8 r) const;
  void set_reg8(Reg8 r, uint8_t value);
  uint16_t sreg(Seg s) const;
  void set_sreg(Seg s, uint16_t value);
  uint16_t ip() const;
  void set_ip(uint16_t value);
  uint16_t flags() const;  // as PUSHF pushes it
  void set_flags(uint16_t value);

  // Memory: 1 MiB. Writes the host makes on the program's behalf go through write8/write16 so
  // that the undo journal sees them; memory() is for loading and for reading in bulk.
  static uint32_t linear(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) * 16 + offset) & (kMemorySize - 1);
  }
  uint8_t* memory();
  const uint8_t* memory() const;
  uint8_t read8(uint32_t linear) const;
  uint16_t read16(uint16_t segment, uint16_t offset) const;  // the high byte wraps in the segment
  void write8(uint32_t linear, uint8_t value);
  void write16(uint16_t segment, uint16_t offset, uint16_t value);

  // Runs at most `budget` instructions (a prefix counts with its instruction; a REP string
  // instruction counts one per element) and returns why it stopped. executed() counts them all.
  // A REP string instruction the budget cuts short leaves CS:IP at its first prefix, with CX,
  // SI and DI as far as it got, so that the next run() goes on with it.
  CpuStop run(uint64_t budget);
  CpuStop step() { return run(1); }
  void stop();  // from a host hook: run() returns kRequested after the current instruction
  uint64_t executed() const;
  void charge(uint64_t instructions);  // the host's own work for the program counts too

  // Breakpoints by linear address, checked before each instruction while any is set. The
  // instruction at CS:IP as run() begins is not checked: a run goes on from the break that
  // ended the last one.
  void set_break(uint32_t linear, bool on);
  void clear_breaks();

  // The undo journal, for stepping back: while enabled, every memory write (the program's and
  // write8/write16's) appends the address and the byte it replaced.
  struct Undo {
    uint32_t linear;
    uint8_t old;
  };
  void enable_journal(bool on);
  std::vector<Undo>& journal();

  CpuModel model() const { return model_; }

 private:
  friend struct CpuExec;  // the instruction set, in cpu.cpp

  // Memory as the program sees it: every address wraps at 1 MiB, a word at offset FFFFh wraps
  // within its segment.
  uint8_t mem8(uint32_t linear) const { return mem_[linear & (kMemorySize - 1)]; }
  void put8(uint32_t linear, uint8_t value) {
    linear &= kMemorySize - 1;
    if (journal_on_) journal_.push_back({linear, mem_[linear]});
    mem_[linear] = value;
  }
  uint16_t seg_read16(uint16_t segment, uint16_t offset) const {
    return uint16_t(mem8(uint32_t(segment) * 16 + offset) |
                    mem8(uint32_t(segment) * 16 + uint16_t(offset + 1)) << 8);
  }
  void seg_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    put8(uint32_t(segment) * 16 + offset, uint8_t(value));
    put8(uint32_t(segment) * 16 + uint16_t(offset + 1), uint8_t(value >> 8));
  }
  void push(uint16_t value) {
    regs_[kSP] = uint16_t(regs_[kSP] - 2);
    seg_write16(sregs_[kSS], regs_[kSP], value);
  }
  uint16_t pop() {
    uint16_t value = seg_read16(sregs_[kSS], regs_[kSP]);
    regs_[kSP] = uint16_t(regs_[kSP] + 2);
    return value;
  }

  CpuHost& host_;
  CpuModel model_;
  uint16_t regs_[8] = {};
  uint16_t sregs_[4] = {};
  uint16_t ip_ = 0;
  // FLAGS; its arithmetic bits are pending while lazy_ names the operation that sets them.
  mutable uint16_t flags_ = 0xF002;
  mutable uint8_t lazy_ = 0;
  uint32_t lazy_a_ = 0, lazy_b_ = 0, lazy_r_ = 0;
  void materialize() const;
  std::unique_ptr<uint8_t[]> mem_;
  uint64_t executed_ = 0;
  uint64_t end_ = 0;  // executed_ at which run() stops
  bool requested_ = false;
  CpuStop event_ = CpuStop::kBudget;  // why the instruction loop ended, if not for the budget
  uint16_t last_ea_ = 0;  // the offset last computed: what LEA and friends see with a register
  std::vector<uint8_t> breaks_;  // one bit per linear address, empty while none is set
  uint32_t break_count_ = 0;
  bool journal_on_ = false;
  std::vector<Undo> journal_;
};

}  // namespace korven
