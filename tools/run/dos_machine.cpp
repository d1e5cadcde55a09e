#include "dos_machine.h"

#include <poll.h>
#include <sys/time.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cpu8086.h"

namespace korven {
namespace {

// The whole real-mode address space, plus the 64 KiB just above 1 MiB that FFFF:FFFF reaches,
// so no segment a program picks can address memory that is not there.
constexpr uint32_t kMemorySize = 0x110000;

// Where the system lives. The BIOS segment holds a three-byte stub for each interrupt vector,
// "INT n; IRET": a program that chains to a default vector runs the stub, whose INT the machine
// serves. The memory control blocks come just below the program: the shell's prefix, the
// program's environment, then the program, which owns the rest of conventional memory.
constexpr uint16_t kBiosSegment = 0xF000;
constexpr uint16_t kStubBase = 0x1000;  // the stub of vector n at F000:1000 + 4n
constexpr uint16_t kCpmEntry = 0x0F00;  // where the far call at offset 5 of the prefix ends
constexpr uint16_t kShellMcb = 0x0FDD;  // the first memory control block
constexpr uint16_t kShellPsp = 0x0FDE;  // the prefix of the shell that started the program
constexpr uint16_t kEnvironmentMcb = 0x0FEE;
constexpr uint16_t kEnvironment = 0x0FEF;  // 100h bytes
constexpr uint16_t kProgramMcb = 0x0FFF;
constexpr uint16_t kMemoryTop = 0x9FFF;  // the first paragraph past the program's memory

constexpr uint16_t kCarry = 0x0001, kZero = 0x0040, kTrap = 0x0100, kInterrupts = 0x0200;

constexpr uint32_t linear(uint16_t segment, uint16_t offset) {
  return (uint32_t(segment) << 4) + offset;
}

std::string hex16(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

std::string hex8(uint8_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

// The CPU exceptions a program can raise by mistake, named so the message says what happened.
const char* exception_name(uint32_t number) {
  switch (number) {
  case 0x00:
    return " (divide error)";
  case 0x01:
    return " (single step)";
  case 0x03:
    return " (breakpoint)";
  case 0x04:
    return " (overflow)";
  default:
    return "";
  }
}

// The SFT entries of the devices DOS opens for every program; files come after them.
constexpr uint8_t kAux = 0, kCon = 1, kPrn = 2, kFirstFile = 3;
constexpr uint8_t kNoHandle = 0xFF;
constexpr uint16_t kHandles = 20;

bool is_fcb_terminator(char c) {
  return static_cast<unsigned char>(c) <= 0x20 || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

}  // namespace

DosMachine::DosMachine(int input, std::FILE* output, std::FILE* error_output)
    : input_(input), output_(output), error_output_(error_output) {
  input_tty_ = isatty(input) != 0;
}

DosMachine::~DosMachine() {
  if (start_context_ != nullptr) uc_context_free(start_context_);
  if (uc_ != nullptr) uc_close(uc_);
}

bool DosMachine::load(const std::vector<uint8_t>& image, const std::string& tail,
                      const MachineOptions& options, std::string& error) {
  options_ = options;
  if (image.empty()) {
    error = "the image is empty";
    return false;
  }
  if (image.size() > kMaxImage) {
    error = "the image is " + std::to_string(image.size()) +
            " bytes; a .COM program holds at most " + std::to_string(kMaxImage) + " (0xFF00)";
    return false;
  }
  if (!files_.open_root(options_.dir, error)) {
    error = options_.dir + ": " + error;
    return false;
  }
  memory_.assign(kMemorySize, 0);
  uc_err failure = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
  if (failure == UC_ERR_OK)
    failure = uc_mem_map_ptr(uc_, 0, kMemorySize, UC_PROT_ALL, memory_.data());
  if (failure == UC_ERR_OK) failure = uc_context_alloc(uc_, &start_context_);
  if (failure != UC_ERR_OK) {
    error = std::string("the emulator cannot start: ") + uc_strerror(failure);
    return false;
  }
  place_system(image, tail);

  // The registers as DOS hands them to a .COM program. AL and AH say whether the drives named
  // in the first two arguments exist.
  size_t at = 0;
  uint8_t first = 0, second = 0;
  parse_fcb(tail, at, linear(kSegment, 0x5C), first);
  parse_fcb(tail, at, linear(kSegment, 0x6C), second);
  for (int id : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) set_reg(id, kSegment);
  set_reg(UC_X86_REG_AX, uint16_t((first == 0xFF ? 0x00FF : 0) | (second == 0xFF ? 0xFF00 : 0)));
  set_reg(UC_X86_REG_BX, 0);
  set_reg(UC_X86_REG_CX, 0x00FF);
  set_reg(UC_X86_REG_DX, kSegment);
  set_reg(UC_X86_REG_SI, 0x0100);
  set_reg(UC_X86_REG_DI, 0xFFFE);
  set_reg(UC_X86_REG_BP, 0x091C);
  set_reg(UC_X86_REG_SP, 0xFFFE);
  set_reg(UC_X86_REG_IP, 0x100);
  // Interrupts on, direction up. A 386 in real mode shows IOPL 3 and NT set in the flags DOS
  // leaves; an 8086 shows its four top bits set, which PUSHF adds below.
  set_reg(UC_X86_REG_FLAGS, options_.cpu_386 ? 0x7202 : 0x0202);
  uc_context_save(uc_, start_context_);

  if (options_.trace != nullptr)
    tracer_ = std::make_unique<Tracer>(options_.trace, options_.map, kSegment);
  // The instruction count needs a hook on every instruction; the checks share it when they are
  // asked for, and otherwise stay out of the way.
  bool checking = !options_.cpu_386 || tracer_ || !options_.breaks.empty();
  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&DosMachine::on_interrupt), this, 1,
              0);
  uc_hook_add(uc_, &hook, UC_HOOK_CODE,
              reinterpret_cast<void*>(checking ? &DosMachine::on_check : &DosMachine::on_count),
              this, 1, 0);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&DosMachine::on_invalid),
              this, 1, 0);
  return true;
}

void DosMachine::place_system(const std::vector<uint8_t>& image, const std::string& tail) {
  uint8_t* m = memory_.data();
  auto word = [&](uint32_t at, uint16_t value) {
    m[at] = uint8_t(value);
    m[at + 1] = uint8_t(value >> 8);
  };
  // The interrupt vectors, each to its stub.
  for (uint32_t n = 0; n < 256; ++n) {
    uint16_t stub = uint16_t(kStubBase + 4 * n);
    word(4 * n, stub);
    word(4 * n + 2, kBiosSegment);
    uint32_t at = linear(kBiosSegment, stub);
    m[at] = 0xCD;
    m[at + 1] = uint8_t(n);
    m[at + 2] = 0xCF;
  }
  // The far call at offset 5 of the prefix goes to F01D:FEF0, which is 0:00C0 on an 8086 and
  // 1000C0h on a CPU that reaches past 1 MiB; DOS keeps a far jump to its dispatcher at both.
  for (uint32_t at : {0x000C0u, 0x1000C0u}) {
    m[at] = 0xEA;
    word(at + 1, kCpmEntry);
    word(at + 3, kBiosSegment);
  }
  m[linear(kBiosSegment, kCpmEntry)] = 0xCD;
  m[linear(kBiosSegment, kCpmEntry) + 1] = 0x21;
  // The BIOS data area: 640 KiB of memory, an 80 by 25 colour text screen.
  word(0x410, 0x0021);
  word(0x413, 640);
  m[0x449] = 3;
  word(0x44A, 80);
  m[0x484] = 24;

  // The memory control blocks: type, owner, size in paragraphs, and from DOS 4 the owner's name.
  auto mcb = [&](uint16_t segment, char type, uint16_t owner, uint16_t size, const char* name) {
    uint32_t at = linear(segment, 0);
    m[at] = uint8_t(type);
    word(at + 1, owner);
    word(at + 3, size);
    std::memcpy(m + at + 8, name, std::min<size_t>(std::strlen(name), 8));
  };
  mcb(kShellMcb, 'M', kShellPsp, 0x10, "COMMAND");
  mcb(kEnvironmentMcb, 'M', kSegment, 0x10, "");
  std::string name = options_.program_name;
  size_t dot = name.find('.');
  mcb(kProgramMcb, 'Z', kSegment, uint16_t(kMemoryTop - kSegment), name.substr(0, dot).c_str());

  // A prefix for each: the shell's is its own parent, as the command interpreter's is.
  auto prefix = [&](uint16_t segment, uint16_t parent, uint16_t environment) {
    uint32_t at = linear(segment, 0);
    m[at] = 0xCD;
    m[at + 1] = 0x20;
    word(at + 2, kMemoryTop);
    const uint8_t far_call[5] = {0x9A, 0xF0, 0xFE, 0x1D, 0xF0};
    std::memcpy(m + at + 5, far_call, sizeof far_call);
    std::memcpy(m + at + 0x0A, m + 4 * 0x22, 12);  // the vectors of 22h, 23h and 24h
    word(at + 0x16, parent);
    const uint8_t handles[5] = {kCon, kCon, kCon, kAux, kPrn};
    std::memset(m + at + 0x18, kNoHandle, kHandles);
    std::memcpy(m + at + 0x18, handles, sizeof handles);
    word(at + 0x2C, environment);
    word(at + 0x32, kHandles);
    word(at + 0x34, 0x18);
    word(at + 0x36, segment);
    word(at + 0x38, 0xFFFF);
    word(at + 0x3A, 0xFFFF);
    word(at + 0x40, 0x0005);  // DOS 5.0
    m[at + 0x50] = 0xCD;      // INT 21h; RETF
    m[at + 0x51] = 0x21;
    m[at + 0x52] = 0xCB;
    std::memset(m + at + 0x5D, ' ', 11);
    std::memset(m + at + 0x6D, ' ', 11);
    m[at + 0x81] = 0x0D;
  };
  prefix(kShellPsp, kShellPsp, 0);
  prefix(kSegment, kShellPsp, kEnvironment);

  // The environment: the variables, an empty string, a count of 1 and the program's path.
  std::string environment = std::string("COMSPEC=C:\\COMMAND.COM") + '\0' + "PATH=C:\\" + '\0' +
                            '\0' + '\1' + '\0' + "C:\\" + options_.program_name + '\0';
  environment.resize(std::min<size_t>(environment.size(), 0x100));
  std::memcpy(m + linear(kEnvironment, 0), environment.data(), environment.size());

  // The command tail: its length, the text and a carriage return.
  uint32_t psp = linear(kSegment, 0);
  size_t length = std::min<size_t>(tail.size(), 126);
  m[psp + 0x80] = uint8_t(length);
  std::memcpy(m + psp + 0x81, tail.data(), length);
  m[psp + 0x81 + length] = 0x0D;

  // DOS leaves the memory past the image as it was; here it is zero or the --fill byte. The zero
  // word on top of the stack is the return address of the program as a whole.
  std::memcpy(m + psp + 0x100, image.data(), image.size());
  std::memset(m + psp + 0x100 + image.size(), options_.fill,
              linear(kMemoryTop, 0) - (psp + 0x100 + image.size()));
  word(linear(kSegment, 0xFFFE), 0);
}

// Function 29h with leading separators skipped: a drive, a name and an extension, in upper case
// and padded with blanks; "*" fills the rest of its part with "?". `result` is 0, 1 when there
// were wildcards or FFh for a drive that does not exist.
void DosMachine::parse_fcb(const std::string& tail, size_t& at, uint32_t fcb, uint8_t& result) {
  uint8_t* m = memory_.data() + fcb;
  result = 0;
  while (at < tail.size() && std::strchr(" \t:.;,=+", tail[at]) != nullptr && tail[at] != '\0')
    ++at;
  if (at + 1 < tail.size() && tail[at + 1] == ':' && std::isalpha(uint8_t(tail[at]))) {
    uint8_t drive = uint8_t(std::toupper(uint8_t(tail[at])) - 'A' + 1);
    m[0] = drive;
    if (drive != 3) result = 0xFF;
    at += 2;
  }
  auto field = [&](uint8_t* into, size_t size) {
    size_t k = 0;
    while (at < tail.size() && !is_fcb_terminator(tail[at])) {
      char c = tail[at++];
      if (c == '*') {
        for (; k < size; ++k) into[k] = '?';
      } else if (k < size) {
        into[k++] = uint8_t(std::toupper(uint8_t(c)));
      }
      if ((c == '*' || c == '?') && result != 0xFF) result = 1;
    }
  };
  field(m + 1, 8);
  if (at < tail.size() && tail[at] == '.') {
    ++at;
    field(m + 9, 3);
  }
}

Outcome DosMachine::run(uint64_t limit) {
  limit_ = limit;
  executed_ = 0;
  stopped_ = false;
  invalid_ = false;
  for (;;) {
    uint16_t cs = reg(UC_X86_REG_CS);
    uc_err failure = uc_emu_start(uc_, linear(cs, reg(UC_X86_REG_IP)), UINT64_MAX, 0, 0);
    if (stopped_) break;
    if (restart_) {
      // An interrupt went to the program's own handler. After a CPU exception the emulated CPU
      // keeps a note of it that would turn the next one into a double fault; the context saved
      // at start has none, so it is put back under the registers of the moment.
      restart_ = false;
      if (restore_context_) {
        restore_context_ = false;
        Registers r = registers();
        uc_context_restore(uc_, start_context_);
        set_registers(r);
      }
      continue;
    }
    uint16_t ip = reg(UC_X86_REG_IP);
    if ((invalid_ || failure == UC_ERR_INSN_INVALID) && !options_.cpu_386 &&
        byte_at(linear(reg(UC_X86_REG_CS), ip)) == 0xF0) {
      // A later CPU refuses LOCK before an instruction that is no read-modify-write of memory;
      // an 8086 takes it before any, and with one CPU it changes nothing. The instruction runs
      // without it. Only the emulator's note of the fault is cleared, as after an exception.
      invalid_ = false;
      Registers r = registers();
      r.ip = uint16_t(ip + 1);
      uc_context_restore(uc_, start_context_);
      set_registers(r);
      continue;
    }
    if (invalid_ || failure == UC_ERR_INSN_INVALID) {
      std::string bytes;
      for (int k = 0; k < 3; ++k) {
        bytes += ' ';
        bytes += hex8(byte_at(linear(reg(UC_X86_REG_CS), uint16_t(ip + k))));
      }
      stop(Ending::kInvalidOpcode, "invalid opcode at " + where(ip) + ", bytes" + bytes);
      break;
    }
    if (failure != UC_ERR_OK) {
      stop(Ending::kCpuFault,
           std::string("CPU fault at ") + where(ip) + ": " + uc_strerror(failure));
      break;
    }
    // The emulator returns by itself only after HLT. On a PC the next timer tick wakes the CPU
    // again, so the program goes on with the instruction after it.
  }
  if (tracer_) tracer_->finish(registers());
  std::fflush(output_);
  std::fflush(error_output_);
  if (options_.trace != nullptr) std::fflush(options_.trace);
  return outcome_;
}

void DosMachine::on_interrupt(uc_struct*, uint32_t number, void* self) {
  static_cast<DosMachine*>(self)->interrupt(number);
}

void DosMachine::on_count(uc_struct*, uint64_t address, uint32_t, void* self) {
  auto* machine = static_cast<DosMachine*>(self);
  if (++machine->executed_ > machine->limit_) {
    uint16_t cs = machine->reg(UC_X86_REG_CS);
    machine->stop(Ending::kInstructionLimit,
                  "instruction limit of " + std::to_string(machine->limit_) + " reached at " +
                      machine->where(cs, uint16_t(address - linear(cs, 0))));
  }
}

void DosMachine::on_check(uc_struct*, uint64_t address, uint32_t, void* self) {
  static_cast<DosMachine*>(self)->check(uint32_t(address));
}

bool DosMachine::on_invalid(uc_struct*, void* self) {
  static_cast<DosMachine*>(self)->invalid_ = true;
  return false;  // the run ends; run() reports it with the bytes at CS:IP
}

// Before each instruction, when a check is on: the limit, the flags an 8086 pushes, the break
// addresses, the instructions an 8086 lacks, and the trace.
void DosMachine::check(uint32_t address) {
  if (stopped_) return;
  if (++executed_ > limit_) {
    stop_at(address, Ending::kInstructionLimit);
    return;
  }
  if (pushf_pending_ || push_sp_pending_) {
    // The last instruction pushed a word that an 8086 pushes otherwise: the flags with their
    // four top bits set (it has no IOPL or NT), or SP as it is after the push.
    uint16_t sp = reg(UC_X86_REG_SP);
    uint32_t top = linear(reg(UC_X86_REG_SS), sp);
    put_word(top, pushf_pending_ ? uint16_t(word_at(top) | 0xF000) : sp);
    pushf_pending_ = push_sp_pending_ = false;
  }
  if (tracer_) tracer_->finish(registers());
  // FFFF:FFFF is the highest address an instruction starts at, well before the end of memory.
  if (address + 16 > kMemorySize) return;
  if (!options_.breaks.empty() && options_.breaks.count(address) != 0) {
    stop_at(address, Ending::kBreak);
    return;
  }
  const uint8_t* bytes = memory_.data() + address;
  if (!options_.cpu_386) {
    size_t k = 0;
    while (k < 15 && kOpcodes.prefix[bytes[k]]) ++k;
    uint8_t opcode = bytes[k];
    if (kOpcodes.later[opcode]) {
      stop_at(address, Ending::kInvalidOpcode);
      return;
    }
    pushf_pending_ = opcode == 0x9C;
    push_sp_pending_ = opcode == 0x54;
  }
  if (tracer_) {
    uint16_t cs = reg(UC_X86_REG_CS);
    tracer_->begin(cs, uint16_t(address - linear(cs, 0)), bytes, 16);
  }
}

// The stops that check() makes, with their messages, kept out of its way.
void DosMachine::stop_at(uint32_t address, Ending ending) {
  uint16_t cs = reg(UC_X86_REG_CS);
  uint16_t ip = uint16_t(address - linear(cs, 0));
  const uint8_t* bytes = memory_.data() + address;
  size_t size = std::min<size_t>(16, kMemorySize - address);
  Disassembler disassembler;
  Disassembly d = disassembler.disassemble(bytes, size, ip);
  if (ending == Ending::kInstructionLimit) {
    stop(ending, "instruction limit of " + std::to_string(limit_) + " reached at " + where(cs, ip));
  } else if (ending == Ending::kBreak) {
    Registers r = registers();
    std::string text = "break at " + where(cs, ip);
    if (options_.map != nullptr && cs == kSegment) {
      if (const std::string* name = options_.map->name_at(ip)) text += " (" + *name + ")";
    }
    std::string hex;
    for (size_t k = 0; k < d.length; ++k) hex += hex8(bytes[k]);
    Tracer describer(nullptr, options_.map, kSegment);
    text += "\n" + register_line(r) + "\n" + segment_line(r) + "\n" + where(cs, ip) + " " + hex +
            "  " + describer.describe(cs, ip, bytes, size) + "\nstack " + where(r.ss, r.sp) + ":";
    for (int k = 0; k < 8; ++k) {
      text += ' ';
      text += hex16(word_at(linear(r.ss, uint16_t(r.sp + 2 * k))));
    }
    stop(ending, text);
  } else {
    std::string hex;
    for (size_t k = 0; k < d.length; ++k) {
      if (k > 0) hex += ' ';
      hex += hex8(bytes[k]);
    }
    stop(ending, std::string(later_cpu_instruction(bytes, size)) + " at " + where(cs, ip) +
                     " is not an 8086 instruction: " + d.text + " (bytes " + hex +
                     "); --cpu 386 runs it");
  }
}

void DosMachine::interrupt(uint32_t number) {
  if (stopped_) return;
  uint16_t cs = reg(UC_X86_REG_CS);
  uint16_t ip = reg(UC_X86_REG_IP);
  uint32_t here = linear(cs, ip);
  // A software interrupt leaves IP after its instruction, a fault at the instruction that caused
  // it. A divide error is told apart by the divide at CS:IP.
  bool software = false;
  if (number == 0) {
    uint8_t bytes[8];
    for (uint32_t k = 0; k < sizeof bytes; ++k) bytes[k] = byte_at(here + k);
    size_t k = prefix_length(bytes, sizeof bytes - 2);
    uint8_t op = bytes[k], reg_field = (bytes[k + 1] >> 3) & 7;
    bool divide = ((op == 0xF6 || op == 0xF7) && reg_field >= 6) || op == 0xD4;
    software = !divide && byte_at(here - 2) == 0xCD && byte_at(here - 1) == 0;
  } else {
    software = (byte_at(here - 2) == 0xCD && byte_at(here - 1) == number) ||
               (number == 3 && byte_at(here - 1) == 0xCC) ||
               (number == 4 && byte_at(here - 1) == 0xCE);
  }
  if (software && cs == kBiosSegment) {
    uint16_t at = uint16_t(ip - 2);
    if (at == kCpmEntry) {
      cpm_call();
      return;
    }
    if (at >= kStubBase && at < kStubBase + 0x400 && (at - kStubBase) % 4 == 0) {
      serve(number, true, at);
      return;
    }
  }
  if (number == 6 && !software) {
    stop(Ending::kInvalidOpcode, "invalid opcode at " + where(ip));
    return;
  }
  uint16_t vector_ip = word_at(4 * number), vector_cs = word_at(4 * number + 2);
  if (vector_cs != kBiosSegment || vector_ip != kStubBase + 4 * number) {
    uint16_t return_ip = ip;
    if (number == 0 && !software && !options_.cpu_386) {
      uint8_t bytes[8];
      for (int k = 0; k < 8; ++k) bytes[k] = byte_at(here + k);
      return_ip = uint16_t(ip + divide_length(bytes, sizeof bytes));
    }
    dispatch(number, return_ip, !software);
    return;
  }
  if (!software && number != 0) {
    stop(Ending::kUnhandledInterrupt, "unhandled interrupt " + hex8(uint8_t(number)) + "h" +
                                          exception_name(number) + " at " + where(ip));
    return;
  }
  uint16_t at = uint16_t(ip - (byte_at(here - 2) == 0xCD ? 2 : 1));
  serve(number, false, at);
}

// The services behind the default vectors. From a stub, the caller's flags are on the stack
// for the stub's IRET: the carry and zero flags a service returns go into them.
void DosMachine::serve(uint32_t number, bool from_stub, uint16_t at) {
  uint8_t ah = uint8_t(reg(UC_X86_REG_AX) >> 8);
  switch (number) {
  case 0x00:
    // DOS's own handler prints the message and ends the program as Ctrl-C does: return code 0.
    std::fputs("Divide overflow\r\n", error_output_);
    stop(Ending::kDivideOverflow, "");
    return;
  case 0x20:
    stop(Ending::kExited, "");
    return;
  case 0x21:
    if (!dos(ah)) {
      if (options_.strict_dos) {
        stop(Ending::kUnhandledInterrupt,
             "unhandled interrupt 21h function " + hex8(ah) + "h at " + where(at));
        return;
      }
      set_reg(UC_X86_REG_AX, uint16_t(reg(UC_X86_REG_AX) & 0xFF00));  // DOS: AL = 0
    }
    break;
  case 0x10:
    if (ah != 0x0E) {
      stop(Ending::kUnhandledInterrupt,
           "unhandled interrupt 10h function " + hex8(ah) + "h at " + where(at));
      return;
    }
    // DOS would put it on the screen, which no redirection reaches; here it is standard output.
    std::fputc(reg(UC_X86_REG_AX) & 0xFF, output_);
    break;
  case 0x29:  // the console output DOS offers device drivers and programs
    std::fputc(reg(UC_X86_REG_AX) & 0xFF, output_);
    break;
  default:
    stop(Ending::kUnhandledInterrupt, "unhandled interrupt " + hex8(uint8_t(number)) + "h" +
                                          exception_name(number) + " at " + where(at));
    return;
  }
  if (from_stub && !stopped_) {
    uint32_t flags_at = linear(reg(UC_X86_REG_SS), uint16_t(reg(UC_X86_REG_SP) + 4));
    uint16_t now = reg(UC_X86_REG_FLAGS);
    put_word(flags_at,
             uint16_t((word_at(flags_at) & ~(kCarry | kZero)) | (now & (kCarry | kZero))));
  }
}

// The interrupt as the CPU makes it through the vector table: the flags, CS and the return
// address on the stack, interrupts and single steps off, on to the handler.
void DosMachine::dispatch(uint32_t number, uint16_t return_ip, bool exception) {
  uint16_t flags = reg(UC_X86_REG_FLAGS);
  push(options_.cpu_386 ? flags : uint16_t(flags | 0xF000));
  push(reg(UC_X86_REG_CS));
  push(return_ip);
  set_reg(UC_X86_REG_FLAGS, uint16_t(flags & ~(kInterrupts | kTrap)));
  set_reg(UC_X86_REG_CS, word_at(4 * number + 2));
  set_reg(UC_X86_REG_IP, word_at(4 * number));
  restart_ = true;
  restore_context_ = exception;
  uc_emu_stop(uc_);
}

// CALL 5, the entry kept for programs of the earlier system: the function in CL, a near call
// into the prefix and the far call there, which return to after the near call.
void DosMachine::cpm_call() {
  uint16_t ss = reg(UC_X86_REG_SS), sp = reg(UC_X86_REG_SP);
  uint16_t segment = word_at(linear(ss, uint16_t(sp + 2)));
  uint16_t back = word_at(linear(ss, uint16_t(sp + 4)));
  uint8_t function = uint8_t(reg(UC_X86_REG_CX));
  set_reg(UC_X86_REG_AX, uint16_t((function << 8) | (reg(UC_X86_REG_AX) & 0xFF)));
  if (function > 0x24 || !dos(function))
    set_reg(UC_X86_REG_AX, uint16_t(reg(UC_X86_REG_AX) & 0xFF00));
  if (stopped_) return;
  set_reg(UC_X86_REG_SP, uint16_t(sp + 6));
  set_reg(UC_X86_REG_CS, segment);
  set_reg(UC_X86_REG_IP, back);
  restart_ = true;
  uc_emu_stop(uc_);
}

// The DOS functions. False for one the machine lacks.
bool DosMachine::dos(uint8_t function) {
  uint16_t ax = reg(UC_X86_REG_AX);
  uint16_t dx = reg(UC_X86_REG_DX);
  uint16_t ds = reg(UC_X86_REG_DS);
  auto set_al = [&](uint8_t al) { set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | al)); };
  switch (function) {
  case 0x00:
    stop(Ending::kExited, "");
    return true;
  case 0x01:
  case 0x07:
  case 0x08: {
    // At the end of the input DOS reads ^Z, the end-of-file character, again and again.
    uint8_t key = 0x1A;
    if (!read_key(key)) key = 0x1A;
    if (function == 0x01) {
      std::fputc(key, output_);
      output_written_ = true;
    }
    set_al(key);
    return true;
  }
  case 0x02:
    std::fputc(dx & 0xFF, output_);
    output_written_ = true;
    set_al(uint8_t(dx));
    return true;
  case 0x06:
    if ((dx & 0xFF) != 0xFF) {
      std::fputc(dx & 0xFF, output_);
      output_written_ = true;
      set_al(uint8_t(dx));
      return true;
    }
    if (key_ready() || input_ended_) {
      uint8_t key = 0x1A;
      if (!read_key(key)) key = 0x1A;
      set_al(key);
      set_flag(kZero, false);
    } else {
      set_al(0);
      set_flag(kZero, true);
    }
    return true;
  case 0x09: {
    // The string runs to the first '$'; the offset wraps within the segment as it does on the CPU,
    // and a segment without any '$' is printed once.
    uint16_t offset = dx;
    for (uint32_t count = 0; count < 0x10000; ++count, ++offset) {
      uint8_t c = byte_at(linear(ds, offset));
      if (c == '$') break;
      std::fputc(c, output_);
    }
    output_written_ = true;
    set_al('$');
    return true;
  }
  case 0x0A: {
    // A line into the buffer at DS:DX: its size first, then the count read, the characters and
    // a carriage return. A line ends at a carriage return, at a line feed that does not follow
    // one (a line end of the host), or at the end of the input; what does not fit is dropped.
    uint32_t buffer = linear(ds, dx);
    uint8_t size = byte_at(buffer);
    if (size == 0) return true;
    std::vector<uint8_t> line;
    uint8_t key = 0;
    while (read_key(key)) {
      if (key == '\r' || (key == '\n' && last_key_ != '\r')) break;
      last_key_ = key;
      if (key == 0x08) {
        if (!line.empty()) {
          line.pop_back();
          std::fputs("\b \b", output_);
        }
        continue;
      }
      if (line.size() + 1 < size) {
        line.push_back(key);
        std::fputc(key, output_);
      }
    }
    last_key_ = key;
    std::fputc('\r', output_);
    output_written_ = true;
    line.insert(line.begin(), uint8_t(line.size()));
    line.push_back('\r');
    put(buffer + 1, line.data(), line.size());
    return true;
  }
  case 0x0B:
    set_al(key_ready() ? 0xFF : 0x00);
    return true;
  case 0x0E:
    set_al(26);  // drives A: to Z:; only C: exists
    return true;
  case 0x19:
    set_al(2);  // C:
    return true;
  case 0x25:
    put_word(4 * (ax & 0xFF), dx);
    put_word(4 * (ax & 0xFF) + 2, ds);
    return true;
  case 0x2A: {
    std::tm time{};
    int hundredths = 0;
    now(time, hundredths);
    set_reg(UC_X86_REG_CX, uint16_t(time.tm_year + 1900));
    set_reg(UC_X86_REG_DX, uint16_t(((time.tm_mon + 1) << 8) | time.tm_mday));
    set_al(uint8_t(time.tm_wday));
    return true;
  }
  case 0x2C: {
    std::tm time{};
    int hundredths = 0;
    now(time, hundredths);
    set_reg(UC_X86_REG_CX, uint16_t((time.tm_hour << 8) | time.tm_min));
    set_reg(UC_X86_REG_DX, uint16_t((time.tm_sec << 8) | hundredths));
    return true;
  }
  case 0x30:
    set_reg(UC_X86_REG_AX, 0x0005);  // 5.0
    set_reg(UC_X86_REG_BX, 0xFF00);  // the maker's own DOS; serial number 0
    set_reg(UC_X86_REG_CX, 0);
    return true;
  case 0x35:
    set_reg(UC_X86_REG_BX, word_at(4 * (ax & 0xFF)));
    set_reg(UC_X86_REG_ES, word_at(4 * (ax & 0xFF) + 2));
    return true;
  case 0x4C:
    stop(Ending::kExited, "");
    outcome_.exit_code = uint8_t(ax & 0xFF);
    return true;
  case 0x4D:
    set_reg(UC_X86_REG_AX, 0);  // no program has been run from this one
    return true;
  case 0x62:
    set_reg(UC_X86_REG_BX, kSegment);
    return true;
  default:
    return dos_files(function) || dos_memory(function);
  }
}

bool DosMachine::dos_files(uint8_t function) {
  uint16_t ax = reg(UC_X86_REG_AX), bx = reg(UC_X86_REG_BX), cx = reg(UC_X86_REG_CX);
  uint16_t dx = reg(UC_X86_REG_DX), ds = reg(UC_X86_REG_DS);
  uint32_t handles = linear(kSegment, 0x18);
  // The SFT entry behind a handle, or kNoHandle.
  auto entry = [&](uint16_t handle) -> uint8_t {
    return handle < kHandles ? byte_at(handles + handle) : kNoHandle;
  };
  auto is_file = [&](uint8_t sft) { return sft != kNoHandle && sft >= kFirstFile; };
  switch (function) {
  case 0x3C:
  case 0x3D: {
    uint16_t handle = 0;
    while (handle < kHandles && entry(handle) != kNoHandle) ++handle;
    if (handle == kHandles) {
      fail(kTooManyOpenFiles);
      return true;
    }
    int file = 0;
    std::string path = string_at(linear(ds, dx), 128);
    uint16_t error = function == 0x3C ? files_.create(path, file)
                                      : files_.open(path, uint8_t(ax & 0xFF), false, file);
    if (error == kNoError && file + kFirstFile >= kNoHandle) {
      files_.close(file);
      error = kTooManyOpenFiles;
    }
    if (error != kNoError) {
      fail(error);
      return true;
    }
    uint8_t sft = uint8_t(file + kFirstFile);
    put(handles + handle, &sft, 1);
    set_reg(UC_X86_REG_AX, handle);
    succeed();
    return true;
  }
  case 0x3E: {
    uint8_t sft = entry(bx);
    if (sft == kNoHandle) {
      fail(kInvalidHandle);
      return true;
    }
    if (is_file(sft)) files_.close(sft - kFirstFile);
    uint8_t none = kNoHandle;
    put(handles + bx, &none, 1);
    succeed();
    return true;
  }
  case 0x3F:
  case 0x40: {
    uint8_t sft = entry(bx);
    if (sft == kNoHandle || (is_file(sft) && !files_.is_open(sft - kFirstFile))) {
      fail(kInvalidHandle);
      return true;
    }
    uint32_t at = linear(ds, dx);
    uint16_t count = uint16_t(std::min<uint32_t>(cx, kMemorySize - at));
    uint16_t done = 0;
    uint16_t error = kNoError;
    if (function == 0x3F) {
      std::vector<uint8_t> data(count);
      if (is_file(sft)) {
        error = files_.read(sft - kFirstFile, data.data(), count, done);
      } else if (sft == kCon) {
        // The console hands over what there is, up to the count; no bytes at the end.
        uint8_t key = 0;
        while (done < count && read_key(key)) {
          data[done++] = key;
          if (input_tty_ && key == '\n') break;
        }
      }
      if (error == kNoError) put(at, data.data(), done);
    } else {
      const uint8_t* data = memory_.data() + at;
      if (is_file(sft)) {
        error = files_.write(sft - kFirstFile, data, count, done);
      } else {
        if (sft == kCon) write_console(bx, data, count);
        done = count;  // AUX and PRN take everything and keep nothing
      }
    }
    if (error != kNoError) {
      fail(error);
      return true;
    }
    set_reg(UC_X86_REG_AX, done);
    succeed();
    return true;
  }
  case 0x41:
  case 0x43: {
    std::string path = string_at(linear(ds, dx), 128);
    uint16_t attributes = 0;
    uint16_t error = kNoError;
    if (function == 0x41)
      error = files_.remove(path);
    else if ((ax & 0xFF) > 1)
      error = kInvalidFunction;
    else
      error = files_.attributes(path, attributes);  // setting them is accepted and changes nothing
    if (error != kNoError) {
      fail(error);
      return true;
    }
    if (function == 0x43 && (ax & 0xFF) == 0) set_reg(UC_X86_REG_CX, attributes);
    succeed();
    return true;
  }
  case 0x42: {
    uint8_t sft = entry(bx);
    if (sft == kNoHandle) {
      fail(kInvalidHandle);
      return true;
    }
    uint32_t position = 0;
    uint16_t error = kNoError;
    if ((ax & 0xFF) > 2)
      error = kInvalidFunction;
    else if (is_file(sft))
      error =
          files_.seek(sft - kFirstFile, uint8_t(ax), int32_t((uint32_t(cx) << 16) | dx), position);
    if (error != kNoError) {
      fail(error);
      return true;
    }
    set_reg(UC_X86_REG_AX, uint16_t(position));
    set_reg(UC_X86_REG_DX, uint16_t(position >> 16));
    succeed();
    return true;
  }
  case 0x44: {
    uint8_t al = uint8_t(ax);
    uint8_t sft = entry(bx);
    if (al > 1 && al != 6 && al != 7) {
      fail(kInvalidFunction);
      return true;
    }
    if (sft == kNoHandle || (is_file(sft) && !files_.is_open(sft - kFirstFile))) {
      fail(kInvalidHandle);
      return true;
    }
    uint16_t info = 0;
    if (is_file(sft)) {
      files_.device_info(sft - kFirstFile, info);
    } else if (sft == kCon) {
      // The console, or a file when the host has redirected the stream behind the handle: DOS
      // would have given the program that file in place of the console.
      bool redirected =
          bx == 0 ? !input_tty_ : isatty(fileno(bx == 2 ? error_output_ : output_)) == 0;
      info = !redirected ? 0x80D3 : (bx != 0 && output_written_) ? 0x0002 : 0x0042;
    } else {
      info = sft == kAux ? 0x80C0 : 0xA0C0;
    }
    if (al == 0) {
      set_reg(UC_X86_REG_DX, info);
      set_reg(UC_X86_REG_AX, info);
    } else if (al == 6) {
      set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | ((bx == 0 && !key_ready()) ? 0x00 : 0xFF)));
    } else if (al == 7) {
      set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | 0xFF));
    }
    succeed();
    return true;
  }
  case 0x47: {
    uint8_t drive = uint8_t(dx);
    if (drive != 0 && drive != 3) {
      fail(kInvalidDrive);
      return true;
    }
    uint8_t root = 0;  // the current directory is the root, written without its backslash
    put(linear(ds, reg(UC_X86_REG_SI)), &root, 1);
    set_reg(UC_X86_REG_AX, 0x0100);
    succeed();
    return true;
  }
  default:
    return false;
  }
}

bool DosMachine::dos_memory(uint8_t function) {
  uint16_t bx = reg(UC_X86_REG_BX), es = reg(UC_X86_REG_ES);
  uint16_t error = kNoError, segment = 0, largest = 0;
  switch (function) {
  case 0x48:
    error = allocate(bx, segment, largest);
    break;
  case 0x49:
    error = release(es);
    break;
  case 0x4A:
    error = resize(es, bx, largest);
    break;
  default:
    return false;
  }
  if (error != kNoError) {
    fail(error);
    if (error == kNotEnoughMemory) set_reg(UC_X86_REG_BX, largest);
    return true;
  }
  if (function == 0x48) set_reg(UC_X86_REG_AX, segment);
  succeed();
  return true;
}

// The chain starts at the shell's block and ends with the block of type 'Z'. A block of another
// type means the chain was overwritten.
uint16_t DosMachine::allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest) {
  merge_free();
  largest = 0;
  for (uint16_t mcb = kShellMcb;;) {
    uint32_t at = linear(mcb, 0);
    uint8_t type = byte_at(at);
    if (type != 'M' && type != 'Z') return kArenaTrashed;
    uint16_t size = word_at(at + 3);
    if (word_at(at + 1) == 0) {
      if (size >= paragraphs) {
        if (size > paragraphs) {
          uint8_t rest[5] = {type, 0, 0, uint8_t((size - paragraphs - 1)),
                             uint8_t((size - paragraphs - 1) >> 8)};
          put(linear(uint16_t(mcb + 1 + paragraphs), 0), rest, sizeof rest);
          uint8_t m = 'M';
          put(at, &m, 1);
          put_word(at + 3, paragraphs);
        }
        put_word(at + 1, kSegment);
        segment = uint16_t(mcb + 1);
        return kNoError;
      }
      largest = std::max(largest, size);
    }
    if (type == 'Z') return kNotEnoughMemory;
    mcb = uint16_t(mcb + 1 + size);
  }
}

uint16_t DosMachine::release(uint16_t segment) {
  for (uint16_t mcb = kShellMcb;;) {
    uint32_t at = linear(mcb, 0);
    uint8_t type = byte_at(at);
    if (type != 'M' && type != 'Z') return kArenaTrashed;
    if (mcb + 1 == segment) {
      put_word(at + 1, 0);
      merge_free();
      return kNoError;
    }
    if (type == 'Z') return kInvalidBlock;
    mcb = uint16_t(mcb + 1 + word_at(at + 3));
  }
}

uint16_t DosMachine::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  merge_free();
  for (uint16_t mcb = kShellMcb;;) {
    uint32_t at = linear(mcb, 0);
    uint8_t type = byte_at(at);
    if (type != 'M' && type != 'Z') return kArenaTrashed;
    uint16_t size = word_at(at + 3);
    if (mcb + 1 == segment) {
      // The block may grow into a free block after it.
      uint32_t available = size;
      uint32_t next = linear(uint16_t(mcb + 1 + size), 0);
      bool next_free = type == 'M' && word_at(next + 1) == 0;
      if (next_free) available += 1 + word_at(next + 3);
      if (paragraphs > available) {
        largest = uint16_t(available);
        return kNotEnoughMemory;
      }
      uint8_t last = type;
      if (next_free) {
        last = byte_at(next);
        size = uint16_t(available);
      }
      if (paragraphs < size) {
        uint8_t rest[5] = {last, 0, 0, uint8_t(size - paragraphs - 1),
                           uint8_t((size - paragraphs - 1) >> 8)};
        put(linear(uint16_t(mcb + 1 + paragraphs), 0), rest, sizeof rest);
        last = 'M';
      }
      put(at, &last, 1);
      put_word(at + 3, paragraphs);
      merge_free();
      return kNoError;
    }
    if (type == 'Z') return kInvalidBlock;
    mcb = uint16_t(mcb + 1 + size);
  }
}

void DosMachine::merge_free() {
  for (uint16_t mcb = kShellMcb;;) {
    uint32_t at = linear(mcb, 0);
    uint8_t type = byte_at(at);
    if (type != 'M') return;
    uint16_t size = word_at(at + 3);
    uint32_t next = linear(uint16_t(mcb + 1 + size), 0);
    uint8_t next_type = byte_at(next);
    if (word_at(at + 1) == 0 && word_at(next + 1) == 0 && (next_type == 'M' || next_type == 'Z')) {
      put(at, &next_type, 1);
      put_word(at + 3, uint16_t(size + 1 + word_at(next + 3)));
      continue;
    }
    mcb = uint16_t(mcb + 1 + size);
  }
}

void DosMachine::stop(Ending ending, std::string message) {
  stopped_ = true;
  outcome_.ending = ending;
  outcome_.exit_code = 0;
  outcome_.message = std::move(message);
  uc_emu_stop(uc_);
}

uint16_t DosMachine::reg(int id) {
  uint16_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void DosMachine::set_reg(int id, uint16_t value) { uc_reg_write(uc_, id, &value); }

Registers DosMachine::registers() {
  Registers r;
  r.ax = reg(UC_X86_REG_AX);
  r.bx = reg(UC_X86_REG_BX);
  r.cx = reg(UC_X86_REG_CX);
  r.dx = reg(UC_X86_REG_DX);
  r.sp = reg(UC_X86_REG_SP);
  r.bp = reg(UC_X86_REG_BP);
  r.si = reg(UC_X86_REG_SI);
  r.di = reg(UC_X86_REG_DI);
  r.ds = reg(UC_X86_REG_DS);
  r.es = reg(UC_X86_REG_ES);
  r.ss = reg(UC_X86_REG_SS);
  r.cs = reg(UC_X86_REG_CS);
  r.ip = reg(UC_X86_REG_IP);
  r.flags = reg(UC_X86_REG_FLAGS);
  return r;
}

void DosMachine::set_registers(const Registers& r) {
  const std::pair<int, uint16_t> values[] = {
      {UC_X86_REG_AX, r.ax}, {UC_X86_REG_BX, r.bx},      {UC_X86_REG_CX, r.cx},
      {UC_X86_REG_DX, r.dx}, {UC_X86_REG_SP, r.sp},      {UC_X86_REG_BP, r.bp},
      {UC_X86_REG_SI, r.si}, {UC_X86_REG_DI, r.di},      {UC_X86_REG_DS, r.ds},
      {UC_X86_REG_ES, r.es}, {UC_X86_REG_SS, r.ss},      {UC_X86_REG_CS, r.cs},
      {UC_X86_REG_IP, r.ip}, {UC_X86_REG_FLAGS, r.flags}};
  for (const auto& [id, value] : values) set_reg(id, value);
}

void DosMachine::set_flag(uint16_t mask, bool on) {
  uint16_t flags = reg(UC_X86_REG_FLAGS);
  set_reg(UC_X86_REG_FLAGS, on ? uint16_t(flags | mask) : uint16_t(flags & ~mask));
}

void DosMachine::fail(uint16_t error) {
  set_reg(UC_X86_REG_AX, error);
  set_flag(kCarry, true);
}

void DosMachine::succeed() { set_flag(kCarry, false); }

uint8_t DosMachine::byte_at(uint32_t at) const { return at < kMemorySize ? memory_[at] : 0; }

uint16_t DosMachine::word_at(uint32_t at) const {
  return uint16_t(byte_at(at) | (byte_at(at + 1) << 8));
}

// Writes go through the emulator, so that code translated from these bytes is translated again.
void DosMachine::put(uint32_t at, const uint8_t* bytes, size_t size) {
  if (at >= kMemorySize || size == 0) return;
  uc_mem_write(uc_, at, bytes, std::min<size_t>(size, kMemorySize - at));
}

void DosMachine::put_word(uint32_t at, uint16_t value) {
  const uint8_t bytes[2] = {uint8_t(value), uint8_t(value >> 8)};
  put(at, bytes, 2);
}

void DosMachine::push(uint16_t value) {
  uint16_t sp = uint16_t(reg(UC_X86_REG_SP) - 2);
  set_reg(UC_X86_REG_SP, sp);
  put_word(linear(reg(UC_X86_REG_SS), sp), value);
}

std::string DosMachine::string_at(uint32_t at, size_t limit) {
  std::string text;
  for (size_t k = 0; k < limit && byte_at(at + uint32_t(k)) != 0; ++k)
    text += char(byte_at(at + uint32_t(k)));
  return text;
}

// Reads the input in blocks of its own, so that function 0Bh can tell whether a key is waiting.
bool DosMachine::read_key(uint8_t& key) {
  if (pending_input_.empty() && !input_ended_) {
    char block[512];
    ssize_t got = ::read(input_, block, input_tty_ ? 1 : sizeof block);
    if (got <= 0)
      input_ended_ = true;
    else
      pending_input_.assign(block, size_t(got));
  }
  if (pending_input_.empty()) return false;
  key = uint8_t(pending_input_[0]);
  pending_input_.erase(0, 1);
  return true;
}

bool DosMachine::key_ready() {
  if (!pending_input_.empty()) return true;
  if (input_ended_) return false;
  pollfd waiting{input_, POLLIN, 0};
  if (poll(&waiting, 1, 0) <= 0) return false;
  char block[512];
  ssize_t got = ::read(input_, block, input_tty_ ? 1 : sizeof block);
  if (got <= 0) {
    input_ended_ = true;
    return false;
  }
  pending_input_.assign(block, size_t(got));
  return true;
}

// Handle 2 is standard error here; DOS sends it to the console with handle 1.
void DosMachine::write_console(int handle, const uint8_t* bytes, size_t size) {
  std::FILE* stream = handle == 2 ? error_output_ : output_;
  std::fwrite(bytes, 1, size, stream);
  if (stream == output_) output_written_ = true;
}

void DosMachine::now(std::tm& time, int& hundredths) const {
  if (options_.clock) {
    time = *options_.clock;
    hundredths = 0;
    return;
  }
  timeval tv{};
  gettimeofday(&tv, nullptr);
  time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &time);
  hundredths = int(tv.tv_usec / 10000);
}

std::string DosMachine::where(uint16_t cs, uint16_t ip) const {
  return hex16(cs) + ":" + hex16(ip);
}

std::string DosMachine::where(uint16_t ip) { return where(reg(UC_X86_REG_CS), ip); }

}  // namespace korven
