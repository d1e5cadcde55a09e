#include "dos_machine.h"

#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace korven {
namespace {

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
// Function 52h's list of lists: the word before it is the segment of the first memory control
// block, which is all of it that the machine fills in; its pointers are FFFF:FFFF.
constexpr uint16_t kListSegment = 0x0080, kListOffset = 0x0026;

// The screens: the colour text screen and the 320 by 200 graphics screen of mode 13h.
constexpr uint16_t kTextSegment = 0xB800;
constexpr uint16_t kGraphicsSegment = 0xA000;
constexpr uint8_t kRows = 25;

// An 8086 at 4.77 MHz runs about 320,000 instructions a second; the timer ticks 18.2 times a
// second. The tick count follows the instructions executed, so a run is the same every time.
constexpr uint64_t kInstructionsPerTick = 17480;
constexpr uint32_t kTicksPerDay = 0x1800B0;

// The last function of MS-DOS 5's INT 21h; past it DOS returns AL=0.
constexpr uint8_t kLastDosFunction = 0x6C;

inline uint32_t linear(uint16_t segment, uint16_t offset) { return Cpu::linear(segment, offset); }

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
const char* exception_name(uint8_t number) {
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

// What each INT 21h function of MS-DOS 5 does, for the message when one is not provided.
const char* dos_function_name(uint8_t function) {
  static const char* const kNames[kLastDosFunction + 1] = {
      "terminate",
      "read a key with echo",
      "write a character",
      "read from AUX",
      "write to AUX",
      "write to the printer",
      "direct console input and output",
      "direct input",
      "input without echo",
      "write a string",
      "buffered input",
      "input status",
      "flush the buffer and read",
      "reset the disks",
      "select a drive",
      "open a file (FCB)",
      "close a file (FCB)",
      "find the first file (FCB)",
      "find the next file (FCB)",
      "delete a file (FCB)",
      "sequential read (FCB)",
      "sequential write (FCB)",
      "create a file (FCB)",
      "rename a file (FCB)",
      "null function",
      "current drive",
      "set the transfer area",
      "allocation of the default drive",
      "allocation of a drive",
      "null function",
      "null function",
      "default drive parameter block",
      "null function",
      "random read (FCB)",
      "random write (FCB)",
      "file size (FCB)",
      "set the random record (FCB)",
      "set an interrupt vector",
      "create a program segment prefix",
      "random block read (FCB)",
      "random block write (FCB)",
      "parse a file name",
      "get the date",
      "set the date",
      "get the time",
      "set the time",
      "set the verify flag",
      "get the transfer area",
      "DOS version",
      "terminate and stay resident",
      "drive parameter block",
      "Ctrl-Break check, boot drive, true version",
      "address of the InDOS flag",
      "get an interrupt vector",
      "free disk space",
      "switch character",
      "country information",
      "make a directory",
      "remove a directory",
      "change the current directory",
      "create a file",
      "open a file",
      "close a file",
      "read",
      "write",
      "delete a file",
      "move the file pointer",
      "file attributes",
      "device control (IOCTL)",
      "duplicate a handle",
      "force a duplicate handle",
      "current directory",
      "allocate memory",
      "free memory",
      "resize a memory block",
      "load and execute a program",
      "terminate with a return code",
      "return code",
      "find the first file",
      "find the next file",
      "set the current prefix",
      "get the current prefix",
      "list of lists",
      "translate a BIOS parameter block",
      "get the verify flag",
      "create a child prefix",
      "rename a file",
      "file date and time",
      "allocation strategy",
      "extended error information",
      "create a temporary file",
      "create a new file",
      "lock or unlock a region",
      "server function call",
      "network machine name and printer setup",
      "network redirection",
      "canonical path name",
      "null function",
      "current prefix",
      "lead byte table",
      "device driver lookahead",
      "extended country information",
      "code page",
      "set the handle count",
      "commit a file",
      "disk serial number",
      "commit a file",
      "null function",
      "extended open or create"};
  return kNames[function];
}

// The functions MS-DOS answers with AL=0 and nothing else.
bool is_null_function(uint8_t function) {
  return function == 0x18 || function == 0x1D || function == 0x1E || function == 0x20 ||
         function == 0x61 || function == 0x6B;
}

// The system file table: the devices DOS opens for every program come first, files after them.
constexpr uint8_t kAux = 0, kCon = 1, kPrn = 2, kNul = 3, kClock = 4, kFirstFile = 5;
constexpr uint8_t kNoHandle = 0xFF;
constexpr uint16_t kHandles = 20;

bool is_fcb_terminator(uint8_t c) {
  return c <= 0x20 || std::strchr(".\"/\\[]:|<>+=;,", c) != nullptr;
}

// The BIOS scan code of the key that types `ascii` on a US keyboard: AH of INT 16h function 00h.
uint8_t scan_code(uint8_t ascii) {
  // From scan code 01h on, the character of each key, unshifted and shifted.
  static const char kPlain[] =
      "\x1b"
      "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./";
  static const char kShifted[] = "\x1b!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?";
  if (ascii == ' ') return 0x39;
  if (ascii != 0) {
    for (size_t k = 0; k + 1 < sizeof kPlain; ++k) {
      if (uint8_t(kPlain[k]) == ascii || uint8_t(kShifted[k]) == ascii) return uint8_t(k + 1);
    }
  }
  // Ctrl with a letter types its control character.
  if (ascii >= 1 && ascii <= 26) return scan_code(uint8_t('a' + ascii - 1));
  return 0;  // typed on the numeric keypad with Alt
}

uint8_t bcd(int value) { return uint8_t(((value / 10) % 10) << 4 | (value % 10)); }

}  // namespace

DosMachine::DosMachine(Console& console) : console_(console) {}

DosMachine::~DosMachine() = default;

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
  files_.set_quota(options_.quota);
  cpu_ = std::make_unique<Cpu>(static_cast<CpuHost&>(*this), options_.cpu);
  blocks_ = std::make_unique<MemoryBlocks>(static_cast<MemoryAccess&>(*this), kShellMcb);
  sft_.assign(kFirstFile, SystemFile{});
  sft_[kAux].device = Device::kAux;
  sft_[kCon].device = Device::kCon;
  sft_[kPrn].device = Device::kPrn;
  sft_[kNul].device = Device::kNul;
  sft_[kClock].device = Device::kClock;
  place_system(image, tail);

  // The registers as DOS hands them to a .COM program. AL and AH say whether the drives named
  // in the first two arguments exist.
  CpuState state;
  uint32_t at = linear(kSegment, 0x81);
  uint8_t first = parse_name(at, linear(kSegment, 0x5C), 1);
  uint8_t second = parse_name(at, linear(kSegment, 0x6C), 1);
  for (Seg s : {kES, kCS, kSS, kDS}) state.sregs[s] = kSegment;
  state.regs[kAX] = uint16_t((first == 0xFF ? 0x00FF : 0) | (second == 0xFF ? 0xFF00 : 0));
  state.regs[kBX] = 0;
  state.regs[kCX] = 0x00FF;
  state.regs[kDX] = kSegment;
  state.regs[kSI] = 0x0100;
  state.regs[kDI] = 0xFFFE;
  state.regs[kBP] = 0x091C;
  state.regs[kSP] = 0xFFFE;
  state.ip = 0x100;
  state.flags = 0x0202;  // interrupts on, direction up; the CPU adds the bits an 8086 shows
  cpu_->set_state(state);
  for (uint32_t address : options_.breaks) cpu_->set_break(address, true);

  std::tm time{};
  now(time, start_hundredths_);
  start_seconds_ = time.tm_hour * 3600 + time.tm_min * 60 + time.tm_sec;
  next_tick_ = kInstructionsPerTick;
  put_word(0x46C, uint16_t(ticks()));
  put_word(0x46E, uint16_t(ticks() >> 16));
  if (options_.trace != nullptr)
    tracer_ = std::make_unique<Tracer>(options_.trace, options_.map, kSegment);
  return true;
}

void DosMachine::place_system(const std::vector<uint8_t>& image, const std::string& tail) {
  uint8_t* m = cpu_->memory();
  std::memset(m, 0, Cpu::kMemorySize);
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
  // The far call at offset 5 of the prefix goes to F01D:FEF0, which is 0:00C0 once the address
  // wraps at 1 MiB; DOS keeps a far jump to its dispatcher there.
  m[0xC0] = 0xEA;
  word(0xC1, kCpmEntry);
  word(0xC3, kBiosSegment);
  m[linear(kBiosSegment, kCpmEntry)] = 0xCD;
  m[linear(kBiosSegment, kCpmEntry) + 1] = 0x21;
  // The BIOS data area: 640 KiB of memory, an 80 by 25 colour text screen, blank.
  word(0x410, 0x0021);
  word(0x413, 640);
  m[0x449] = 3;
  word(0x44A, 80);
  word(0x44C, 80 * kRows * 2);
  word(0x460, 0x0607);
  word(0x463, 0x03D4);
  m[0x484] = kRows - 1;
  word(linear(kListSegment, kListOffset - 2), kShellMcb);
  std::memset(m + linear(kListSegment, kListOffset), 0xFF, 0x10);
  word(linear(kListSegment, kListOffset + 0x10), 512);  // the largest sector
  for (uint32_t k = 0; k < 80 * kRows; ++k) word(linear(kTextSegment, uint16_t(2 * k)), 0x0720);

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

// Function 29h: a drive, a name and an extension from the text at `from` (linear; moved past
// what was read) into the FCB at `fcb`, in upper case and padded with blanks; "*" fills the rest
// of its part with "?". `flags` is AL of the call: bit 0 skips leading separators, bits 1 to 3
// keep the drive, the name and the extension when the text has none. The result is 0, 1 when
// there were wildcards, or FFh for a drive that does not exist.
uint8_t DosMachine::parse_name(uint32_t& from, uint32_t fcb, uint8_t flags) {
  // The text: the command tail at load (from the prefix), the program's memory otherwise.
  auto at = [&](uint32_t k) { return byte_at((from + k) & 0xFFFFF); };
  uint32_t k = 0;
  uint8_t result = 0;
  while (k < 128 && (at(k) == ' ' || at(k) == '\t')) ++k;
  if ((flags & 1) != 0) {
    while (k < 128 && at(k) != 0 && std::strchr(" \t:.;,=+", at(k)) != nullptr) ++k;
  }
  uint8_t c = at(k);
  if (std::isalpha(c) && at(k + 1) == ':') {
    uint8_t drive = uint8_t(std::toupper(c) - 'A' + 1);
    put(fcb, drive);
    if (drive != 3) result = 0xFF;
    k += 2;
  } else if ((flags & 2) == 0) {
    put(fcb, 0);
  }
  auto field = [&](uint32_t into, uint32_t size, bool keep) {
    uint32_t n = 0;
    bool any = false;
    while (k < 128 && !is_fcb_terminator(at(k))) {
      uint8_t ch = at(k++);
      any = true;
      if (ch == '*') {
        for (; n < size; ++n) put(into + n, '?');
      } else if (n < size) {
        put(into + n++, uint8_t(std::toupper(ch)));
      }
      if ((ch == '*' || ch == '?') && result != 0xFF) result = 1;
    }
    if (!any && keep) return;
    for (; n < size; ++n) put(into + n, ' ');
  };
  field(fcb + 1, 8, (flags & 4) != 0);
  if (at(k) == '.') {
    ++k;
    field(fcb + 9, 3, (flags & 8) != 0);
  } else if ((flags & 8) == 0) {
    for (uint32_t n = 0; n < 3; ++n) put(fcb + 9 + n, ' ');
  }
  from = (from + k) & 0xFFFFF;
  return result;
}

Outcome DosMachine::run(uint64_t limit) {
  limit_ = limit;
  Outcome outcome = go(limit, false);
  return outcome;
}

Outcome DosMachine::run_for(uint64_t budget) { return go(budget, true); }

Outcome DosMachine::go(uint64_t budget, bool pause) {
  if (finished_ || !cpu_) return outcome_;
  stopped_ = false;
  outcome_ = Outcome{};
  uint64_t start = cpu_->executed();
  end_ = budget > UINT64_MAX - start ? UINT64_MAX : start + budget;
  // A break where the last run stopped is passed over; the processor passes over one where its
  // run() begins, so a break there is looked for here.
  bool pass_break = resume_break_;
  resume_break_ = false;
  while (!stopped_) {
    uint64_t now = cpu_->executed();
    if (now >= end_) {
      if (pause) {
        outcome_ = Outcome{Ending::kPaused, 0, ""};
        break;
      }
      stop(Ending::kInstructionLimit,
           "instruction limit of " + std::to_string(limit_) + " reached at " + where(cpu_->ip()));
      break;
    }
    // The timer's count in the BIOS data area goes on between slices of the run.
    if (now >= next_tick_) {
      put_word(0x46C, uint16_t(ticks()));
      put_word(0x46E, uint16_t(ticks() >> 16));
      next_tick_ = (now / kInstructionsPerTick + 1) * kInstructionsPerTick;
    }
    uint64_t slice = std::min(end_ - now, next_tick_ - now);
    if (!pass_break && !options_.breaks.empty() &&
        options_.breaks.count(linear(cpu_->sreg(kCS), cpu_->ip())) != 0) {
      stop_at_break();
      break;
    }
    pass_break = false;
    CpuStop why;
    if (tracer_) {
      uint32_t here = linear(cpu_->sreg(kCS), cpu_->ip());
      uint8_t bytes[16];
      for (uint32_t k = 0; k < 16; ++k) bytes[k] = byte_at((here + k) & 0xFFFFF);
      tracer_->begin(cpu_->sreg(kCS), cpu_->ip(), bytes, sizeof bytes);
      why = cpu_->run(1);
      if (why != CpuStop::kBreak && why != CpuStop::kInvalid) tracer_->finish(registers());
      if (std::ferror(options_.trace)) {
        stop(Ending::kOutputFailed, "the trace cannot be written");
        break;
      }
    } else {
      why = cpu_->run(slice);
    }
    if (stopped_) break;
    if (why == CpuStop::kBreak) {
      stop_at_break();
      break;
    }
    if (why == CpuStop::kInvalid) {
      uint16_t ip = cpu_->ip();
      std::string bytes;
      for (int k = 0; k < 3; ++k) {
        bytes += ' ';
        bytes += hex8(byte_at(linear(cpu_->sreg(kCS), uint16_t(ip + k))));
      }
      stop(Ending::kInvalidOpcode, "invalid opcode at " + where(ip) + ", bytes" + bytes + ": the " +
                                       (options_.cpu == CpuModel::k80186 ? "80186" : "8086") +
                                       " has no such instruction");
      break;
    }
    // kBudget and kRequested go round again; after HLT the next timer tick would wake the CPU,
    // so the program goes on with the instruction after it.
  }
  if (!console_.flush() && outcome_.ending != Ending::kOutputFailed) {
    outcome_ = Outcome{Ending::kOutputFailed, 0, "standard output cannot be written"};
  }
  if (options_.trace != nullptr &&
      (std::fflush(options_.trace) != 0 || std::ferror(options_.trace)) &&
      outcome_.ending != Ending::kOutputFailed) {
    outcome_ = Outcome{Ending::kOutputFailed, 0, "the trace cannot be written"};
  }
  Ending e = outcome_.ending;
  finished_ = e != Ending::kPaused && e != Ending::kWaitingForInput && e != Ending::kBreak;
  return outcome_;
}

void DosMachine::stop_at_break() {
  Registers r = registers();
  uint16_t cs = r.cs, ip = r.ip;
  std::string text = "break at " + where(cs, ip);
  uint8_t bytes[16];
  for (uint32_t k = 0; k < 16; ++k) bytes[k] = byte_at((linear(cs, ip) + k) & 0xFFFFF);
  Tracer describer(nullptr, options_.map, kSegment);
  Disassembly d = describer.disassembler().disassemble(bytes, sizeof bytes, ip);
  if (options_.map != nullptr && cs == kSegment) {
    if (const std::string* name = options_.map->name_at(ip)) text += " (" + *name + ")";
  }
  std::string hex;
  for (size_t k = 0; k < d.length && k < sizeof bytes; ++k) hex += hex8(bytes[k]);
  text += "\n" + register_line(r) + "\n" + segment_line(r) + "\n" + where(cs, ip) + " " + hex +
          "  " + describer.describe(cs, ip, bytes, sizeof bytes) + "\nstack " + where(r.ss, r.sp) +
          ":";
  for (int k = 0; k < 8; ++k) {
    text += ' ';
    text += hex16(word_at(linear(r.ss, uint16_t(r.sp + 2 * k))));
  }
  stop(Ending::kBreak, text);
  resume_break_ = true;
}

bool DosMachine::interrupt(Cpu& cpu, uint8_t number) {
  if (stopped_) return true;
  uint16_t cs = cpu.sreg(kCS), ip = cpu.ip();
  // Where the interrupt was raised, for the messages: the INT instruction, or for a divide
  // error or a single step the instruction after the one that raised it.
  uint16_t at = ip;
  bool software = false;
  if (byte_at(linear(cs, uint16_t(ip - 2))) == 0xCD &&
      byte_at(linear(cs, uint16_t(ip - 1))) == number) {
    at = uint16_t(ip - 2);
    software = true;
  } else if ((number == 3 && byte_at(linear(cs, uint16_t(ip - 1))) == 0xCC) ||
             (number == 4 && byte_at(linear(cs, uint16_t(ip - 1))) == 0xCE)) {
    at = uint16_t(ip - 1);
  }
  bool from_stub = false;
  if (software && cs == kBiosSegment) {
    if (at == kCpmEntry && number == 0x21) {
      service_cs_ = cs;
      service_at_ = at;
      cpm_call();
      return true;
    }
    from_stub = at == kStubBase + 4 * number;
  }
  // A vector the program has set takes the interrupt as the CPU takes it.
  if (!from_stub &&
      (word_at(4u * number) != kStubBase + 4 * number || word_at(4u * number + 2) != kBiosSegment))
    return false;
  service_cs_ = cs;
  service_at_ = at;
  serve(number, at);
  if (from_stub && !stopped_) {
    // The caller's flags are on the stack for the stub's IRET: the carry and zero flags that a
    // service returns go into them.
    uint32_t flags_at = linear(cpu.sreg(kSS), uint16_t(cpu.reg(kSP) + 4));
    uint16_t now = cpu.flags();
    put_word(flags_at, uint16_t((word_at(flags_at) & ~(kCF | kZF)) | (now & (kCF | kZF))));
  }
  return true;
}

void DosMachine::enter_again() {
  cpu_->set_sreg(kCS, service_cs_);
  cpu_->set_ip(service_at_);
}

void DosMachine::unprovided(const std::string& what, uint16_t at) {
  stop(Ending::kUnhandledInterrupt, "unhandled interrupt " + what + " at " + where(at));
}

// The services behind the default vectors.
void DosMachine::serve(uint8_t number, uint16_t at) {
  switch (number) {
  case 0x00: {
    // DOS's own handler prints the message and ends the program as Ctrl-C does: return code 0.
    static const char kMessage[] = "Divide overflow\r\n";
    if (write_console(2, reinterpret_cast<const uint8_t*>(kMessage), sizeof kMessage - 1))
      stop(Ending::kDivideOverflow, "");
    return;
  }
  case 0x10:
    video();
    return;
  case 0x11:  // the equipment list
    set_reg(kAX, word_at(0x410));
    return;
  case 0x12:  // the memory size in KiB
    set_reg(kAX, word_at(0x413));
    return;
  case 0x16:
    keyboard();
    return;
  case 0x1A:
    clock_service();
    return;
  case 0x20:
    stop(Ending::kExited, "");
    return;
  case 0x21:
    dos(ah(), at);
    return;
  case 0x28:  // DOS is idle: nothing waits for it
  case 0x2F:  // the multiplex interrupt: nothing is installed, so every check reads AL=0 back
    return;
  case 0x29:  // the console output DOS offers device drivers and programs
    write_char(al());
    return;
  default:
    unprovided(hex8(number) + "h" + exception_name(number), at);
    return;
  }
}

// CALL 5, the entry kept for programs of the earlier system: the function in CL, a near call
// into the prefix and the far call there, which return to after the near call.
void DosMachine::cpm_call() {
  uint16_t ss = cpu_->sreg(kSS), sp = reg(kSP);
  uint16_t segment = word_at(linear(ss, uint16_t(sp + 2)));
  uint16_t back = word_at(linear(ss, uint16_t(sp + 4)));
  uint8_t function = uint8_t(reg(kCX));
  cpu_->set_reg8(kAH, function);
  if (function > 0x24)
    set_al(0);
  else
    dos(function, kCpmEntry);
  if (stopped_) return;
  set_reg(kSP, uint16_t(sp + 6));
  cpu_->set_sreg(kCS, segment);
  cpu_->set_ip(back);
}

// The DOS functions. A function MS-DOS has and the machine lacks stops the run, or with
// --lenient-dos returns AL=0 as a DOS without it would; one past MS-DOS's range returns AL=0.
bool DosMachine::dos(uint8_t function, uint16_t at) {
  bool served = dos_console(function) || dos_files(function) || dos_directories(function) ||
                dos_memory(function) || dos_system(function);
  // Looking a name up reads its directory: a DOS compares each entry it reads, about as many
  // instructions as the host takes to read one.
  constexpr uint64_t kEntryWork = 64;
  charge((files_.scanned() - files_charged_) * kEntryWork);
  files_charged_ = files_.scanned();
  if (served) return true;
  if (function > kLastDosFunction || is_null_function(function) || options_.lenient_dos) {
    set_al(0);
    return true;
  }
  unprovided("21h function " + hex8(function) + "h (" + dos_function_name(function) +
                 "), which MS-DOS provides and korven-run does not; --lenient-dos returns AL=0",
             at);
  return false;
}

bool DosMachine::dos_console(uint8_t function) {
  uint16_t dx = reg(kDX), ds = cpu_->sreg(kDS);
  switch (function) {
  case 0x01:
  case 0x07:
  case 0x08: {
    // At the end of the input DOS reads ^Z, the end-of-file character, again and again.
    int key = wait_for_key();
    if (key == Console::kNotYet) return true;
    if (key == Console::kEnd) key = 0x1A;
    if (function == 0x01 && !write_char(uint8_t(key))) return true;
    set_al(uint8_t(key));
    return true;
  }
  case 0x02:
    write_char(uint8_t(dx));
    set_al(uint8_t(dx));
    return true;
  case 0x05:  // the printer takes the character and keeps nothing
    return true;
  case 0x06:
    if ((dx & 0xFF) != 0xFF) {
      write_char(uint8_t(dx));
      set_al(uint8_t(dx));
      return true;
    }
    // At the end of the input DOS reads ^Z here too.
    if (held_key_ != Console::kNotYet || console_.ready() || console_.ended()) {
      int key = next_key();
      if (key == Console::kNotYet) {
        set_al(0);
        set_flag(kZF, true);
        return true;
      }
      set_al(key == Console::kEnd ? 0x1A : uint8_t(key));
      set_flag(kZF, false);
    } else {
      set_al(0);
      set_flag(kZF, true);
    }
    return true;
  case 0x09: {
    // The string runs to the first '$'; the offset wraps within the segment as it does on the CPU,
    // and a segment without any '$' is printed once.
    std::vector<uint8_t> text;
    uint16_t offset = dx;
    for (uint32_t count = 0; count < 0x10000; ++count, ++offset) {
      uint8_t c = byte_at(linear(ds, offset));
      if (c == '$') break;
      text.push_back(c);
    }
    charge(text.size());
    if (write_console(1, text.data(), text.size())) set_al('$');
    return true;
  }
  case 0x0A: {
    // A line into the buffer at DS:DX: its size first, then the count read, the characters and
    // a carriage return. A line ends at a carriage return, at a line feed that does not follow
    // one (a line end of the host), or at the end of the input; what does not fit is dropped.
    uint32_t buffer = linear(ds, dx);
    uint8_t size = byte_at(buffer);
    if (size == 0) return true;
    if (!line_open_) {
      line_.clear();
      line_open_ = true;
    }
    int key = 0;
    for (;;) {
      key = wait_for_key();
      if (key == Console::kNotYet || stopped_) return true;  // the line is kept for the next call
      if (key == Console::kEnd) break;
      if (cpu_->executed() >= end_) {
        // The limit comes in the middle of the line: the rest is read when the run goes on.
        held_key_ = key;
        enter_again();
        cpu_->stop();
        return true;
      }
      if (key == '\r' || (key == '\n' && last_key_ != '\r')) break;
      last_key_ = uint8_t(key);
      if (key == 0x08) {
        if (!line_.empty()) {
          line_.pop_back();
          if (!write_console(1, reinterpret_cast<const uint8_t*>("\b \b"), 3)) return true;
        }
        continue;
      }
      if (line_.size() + 1 < size) {
        line_.push_back(uint8_t(key));
        if (!write_char(uint8_t(key))) return true;
      }
    }
    if (key >= 0) last_key_ = uint8_t(key);
    line_open_ = false;
    if (!write_char('\r')) return true;
    std::vector<uint8_t> line = line_;
    line.insert(line.begin(), uint8_t(line.size()));
    line.push_back('\r');
    put_bytes(buffer + 1, line.data(), line.size());
    return true;
  }
  case 0x0B:
    set_al(held_key_ != Console::kNotYet || console_.ready() ? 0xFF : 0x00);
    return true;
  case 0x0C: {
    // The keyboard's buffer is the input itself here; nothing is thrown away. Then the function
    // in AL, one of the input functions.
    uint8_t then = al();
    if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
      cpu_->set_reg8(kAH, then);
      dos_console(then);
      cpu_->set_reg8(kAH, 0x0C);
    } else {
      set_al(0);
    }
    return true;
  }
  default:
    return false;
  }
}

uint8_t DosMachine::handle_entry(uint16_t handle) const {
  uint16_t count = std::min<uint16_t>(word_at(linear(psp_, 0x32)), 255);
  if (handle >= count) return kNoHandle;
  uint32_t table = linear(word_at(linear(psp_, 0x36)), word_at(linear(psp_, 0x34)));
  return byte_at((table + handle) & 0xFFFFF);
}

// A free handle of the prefix for a device or a file; kNoError or error 4.
uint16_t DosMachine::open_entry(Device device, int file, uint16_t& handle) {
  uint16_t count = std::min<uint16_t>(word_at(linear(psp_, 0x32)), 255);
  uint32_t table = linear(word_at(linear(psp_, 0x36)), word_at(linear(psp_, 0x34)));
  for (handle = 0; handle < count && handle_entry(handle) != kNoHandle; ++handle) {
  }
  if (handle == count) return kTooManyOpenFiles;
  uint8_t sft = kNoHandle;
  switch (device) {
  case Device::kCon:
    sft = kCon;
    break;
  case Device::kAux:
    sft = kAux;
    break;
  case Device::kPrn:
    sft = kPrn;
    break;
  case Device::kNul:
    sft = kNul;
    break;
  case Device::kClock:
    sft = kClock;
    break;
  case Device::kNone:
    for (size_t k = kFirstFile; k < sft_.size(); ++k) {
      if (sft_[k].users == 0) {
        sft = uint8_t(k);
        break;
      }
    }
    if (sft == kNoHandle) {
      if (sft_.size() >= kNoHandle) return kTooManyOpenFiles;
      sft = uint8_t(sft_.size());
      sft_.push_back(SystemFile{});
    }
    sft_[sft] = SystemFile{Device::kNone, file, 0};
    break;
  }
  ++sft_[sft].users;
  put((table + handle) & 0xFFFFF, sft);
  return kNoError;
}

void DosMachine::release_entry(uint8_t sft) {
  if (sft < kFirstFile || sft >= sft_.size() || sft_[sft].users == 0) return;
  if (--sft_[sft].users == 0) files_.close(sft_[sft].file);
}

bool DosMachine::dos_files(uint8_t function) {
  uint16_t ax = reg(kAX), bx = reg(kBX), cx = reg(kCX), dx = reg(kDX);
  uint16_t ds = cpu_->sreg(kDS);
  uint32_t table = linear(word_at(linear(psp_, 0x36)), word_at(linear(psp_, 0x34)));
  auto sft_of = [&](uint16_t handle) -> const SystemFile* {
    uint8_t sft = handle_entry(handle);
    return sft < sft_.size() && (sft < kFirstFile || sft_[sft].users > 0) ? &sft_[sft] : nullptr;
  };
  switch (function) {
  case 0x3C:
  case 0x3D:
  case 0x5A:
  case 0x5B: {
    std::string path = string_at(ds, dx, 128);
    Device device = function == 0x5A ? Device::kNone : device_named(path);
    int file = -1;
    uint16_t error = kNoError;
    std::string made;
    if (device != Device::kNone) {
      // A device opens as itself, in any directory and with any extension; 5Bh refuses it as
      // a name that exists.
      if (function == 0x5B) error = kFileExists;
    } else if (function == 0x3D) {
      error = files_.open(path, uint8_t(ax), file);
    } else if (function == 0x5A) {
      error = files_.create_temporary(path, made, file);
    } else {
      error = files_.create(path, function == 0x5B, file);
    }
    uint16_t handle = 0;
    if (error == kNoError) {
      error = open_entry(device, file, handle);
      if (error != kNoError && file >= 0) files_.close(file);
    }
    if (error != kNoError) {
      fail(error);
      return true;
    }
    if (function == 0x5A) {
      // The name is added to the path the program gave.
      std::string dir = path;
      if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
      std::string full = dir + made;
      std::vector<uint8_t> bytes(full.begin(), full.end());
      bytes.push_back(0);
      for (size_t k = 0; k < bytes.size(); ++k) put(linear(ds, uint16_t(dx + k)), bytes[k]);
    }
    set_reg(kAX, handle);
    succeed();
    return true;
  }
  case 0x3E: {
    uint8_t sft = handle_entry(bx);
    if (sft_of(bx) == nullptr) {
      fail(kInvalidHandle);
      return true;
    }
    release_entry(sft);
    put((table + bx) & 0xFFFFF, kNoHandle);
    succeed();
    return true;
  }
  case 0x45:
  case 0x46: {
    uint8_t sft = handle_entry(bx);
    uint16_t count = std::min<uint16_t>(word_at(linear(psp_, 0x32)), 255);
    if (sft_of(bx) == nullptr || (function == 0x46 && cx >= count)) {
      fail(kInvalidHandle);
      return true;
    }
    uint16_t handle = cx;
    if (function == 0x45) {
      for (handle = 0; handle < count && handle_entry(handle) != kNoHandle; ++handle) {
      }
      if (handle == count) {
        fail(kTooManyOpenFiles);
        return true;
      }
    } else if (handle_entry(cx) != kNoHandle) {
      release_entry(handle_entry(cx));  // the handle is closed first
    }
    if (sft < sft_.size()) ++sft_[sft].users;
    put((table + handle) & 0xFFFFF, sft);
    if (function == 0x45) set_reg(kAX, handle);
    succeed();
    return true;
  }
  case 0x3F:
  case 0x40: {
    const SystemFile* entry = sft_of(bx);
    if (entry == nullptr) {
      fail(kInvalidHandle);
      return true;
    }
    uint32_t at = linear(ds, dx);
    uint16_t done = 0;
    uint16_t error = kNoError;
    std::vector<uint8_t> data(cx);
    if (function == 0x3F) {
      if (entry->device == Device::kNone) {
        error = files_.read(entry->file, data.data(), cx, done);
      } else if (entry->device == Device::kCon) {
        // The console hands over what there is, up to the count (a terminal a line at a time);
        // no bytes at the end. Live input that has no key yet is waited for, the bytes read
        // so far kept.
        while (console_read_.size() < cx) {
          int key = wait_for_key();
          if (key == Console::kNotYet) return true;
          if (key < 0 || stopped_) break;
          console_read_.push_back(uint8_t(key));
          if (!console_.redirected(0) && key == '\n') break;
        }
        done = uint16_t(console_read_.size());
        std::copy(console_read_.begin(), console_read_.end(), data.begin());
        console_read_.clear();
      }
      if (error == kNoError) put_bytes(at, data.data(), done);
    } else {
      for (uint32_t k = 0; k < cx; ++k) data[k] = byte_at((at + k) & 0xFFFFF);
      if (entry->device == Device::kNone) {
        error = files_.write(entry->file, data.data(), cx, done);
      } else if (entry->device == Device::kCon) {
        if (!write_console(bx == 2 ? 2 : 1, data.data(), cx)) return true;
        done = cx;
      } else {
        done = cx;  // NUL, AUX, PRN and the clock take everything and keep nothing
      }
    }
    charge(done);
    if (error != kNoError) {
      fail(error);
      return true;
    }
    set_reg(kAX, done);
    succeed();
    return true;
  }
  case 0x41:
  case 0x43: {
    std::string path = string_at(ds, dx, 128);
    uint16_t attributes = 0;
    uint16_t error = kNoError;
    if (device_named(path) != Device::kNone)
      error = function == 0x41 ? kAccessDenied : kNoError;  // a device is no file to delete
    else if (function == 0x41)
      error = files_.remove(path);
    else if ((ax & 0xFF) > 1)
      error = kInvalidFunction;
    else
      error = files_.attributes(path, attributes);  // setting them is accepted and changes nothing
    if (error != kNoError) {
      fail(error);
      return true;
    }
    if (function == 0x43 && (ax & 0xFF) == 0) set_reg(kCX, attributes);
    succeed();
    return true;
  }
  case 0x42: {
    const SystemFile* entry = sft_of(bx);
    if (entry == nullptr) {
      fail(kInvalidHandle);
      return true;
    }
    uint32_t position = 0;
    uint16_t error = kNoError;
    if ((ax & 0xFF) > 2)
      error = kInvalidFunction;
    else if (entry->device == Device::kNone)
      error = files_.seek(entry->file, uint8_t(ax), int32_t((uint32_t(cx) << 16) | dx), position);
    if (error != kNoError) {
      fail(error);
      return true;
    }
    set_reg(kAX, uint16_t(position));
    set_reg(kDX, uint16_t(position >> 16));
    succeed();
    return true;
  }
  case 0x44:
    ioctl();
    return true;
  case 0x57: {
    const SystemFile* entry = sft_of(bx);
    uint16_t error = kNoError, time = 0, date = 0;
    if (entry == nullptr)
      error = kInvalidHandle;
    else if (al() > 1)
      error = kInvalidFunction;
    else if (entry->device != Device::kNone)
      dos_time(int64_t(std::time(nullptr)), time, date);  // a device's time is now
    else if (al() == 0)
      error = files_.get_time(entry->file, time, date);
    else
      error = files_.set_time(entry->file, cx, dx);
    if (error != kNoError) {
      fail(error);
      return true;
    }
    if (al() == 0) {
      set_reg(kCX, time);
      set_reg(kDX, date);
    }
    succeed();
    return true;
  }
  case 0x6C: {
    // Extended open: DL says what to do when the file exists (1 open, 2 replace) and when it
    // does not (10h create); CX returns what was done (1 opened, 2 created, 3 replaced).
    std::string path = string_at(ds, reg(kSI), 128);
    Device device = device_named(path);
    uint16_t attributes = 0;
    bool exists = device != Device::kNone || files_.attributes(path, attributes) == kNoError;
    uint8_t when_there = dx & 0x0F, when_not = (dx >> 4) & 0x0F;
    int file = -1;
    uint16_t error = kNoError, action = 0;
    if ((dx & 0xFF00) != 0 || when_there > 2 || when_not > 1) {
      error = kInvalidFunction;
    } else if (device != Device::kNone) {
      action = 1;
    } else if (exists && when_there == 1) {
      error = files_.open(path, uint8_t(bx), file);
      action = 1;
    } else if (exists && when_there == 2) {
      error = files_.create(path, false, file);
      action = 3;
    } else if (exists) {
      error = kFileExists;
    } else if (when_not == 1) {
      error = files_.create(path, true, file);
      action = 2;
    } else {
      error = kFileNotFound;
    }
    uint16_t handle = 0;
    if (error == kNoError) {
      error = open_entry(device, file, handle);
      if (error != kNoError && file >= 0) files_.close(file);
    }
    if (error != kNoError) {
      fail(error);
      return true;
    }
    set_reg(kAX, handle);
    set_reg(kCX, action);
    succeed();
    return true;
  }
  case 0x68:
  case 0x6A:  // commit: every write has reached the host already
    if (sft_of(bx) == nullptr) {
      fail(kInvalidHandle);
      return true;
    }
    succeed();
    return true;
  default:
    return false;
  }
}

// Function 44h: the device information and the status of a handle, and what DOS says of drive C:.
void DosMachine::ioctl() {
  uint8_t function = al();
  uint16_t bx = reg(kBX);
  uint8_t sft = handle_entry(bx);
  bool by_drive = function == 0x08 || function == 0x09 || function == 0x0E;
  if (by_drive) {
    uint8_t drive = uint8_t(bx);
    if (drive != 0 && drive != 3) {
      fail(kInvalidDrive);
      return;
    }
    if (function == 0x08) set_reg(kAX, 1);  // fixed
    if (function == 0x09) set_reg(kDX, 0);  // local
    if (function == 0x0E) set_al(0);        // one letter for the drive
    succeed();
    return;
  }
  if (function > 0x07 && function != 0x0A && function != 0x0B) {
    fail(kInvalidFunction);
    return;
  }
  if (function == 0x0B) {  // the sharing retry count: there is nothing to retry
    succeed();
    return;
  }
  bool open = sft < sft_.size() && (sft < kFirstFile || sft_[sft].users > 0);
  if (!open) {
    fail(kInvalidHandle);
    return;
  }
  const SystemFile& entry = sft_[sft];
  uint16_t info = 0;
  switch (entry.device) {
  case Device::kNone:
    files_.device_info(entry.file, info);
    break;
  case Device::kCon: {
    // The console, or a file when the host has redirected the stream behind the handle: DOS
    // would have given the program that file in place of the console.
    bool redirected = bx <= 2 && console_.redirected(bx);
    info = !redirected ? 0x80D3 : (bx != 0 && output_written_) ? 0x0002 : 0x0042;
    break;
  }
  case Device::kAux:
    info = 0x80C0;
    break;
  case Device::kPrn:
    info = 0xA0C0;
    break;
  case Device::kNul:
    info = 0x8084;
    break;
  case Device::kClock:
    info = 0x8088;
    break;
  }
  switch (function) {
  case 0x00:
    set_reg(kDX, info);
    set_reg(kAX, info);
    break;
  case 0x01:  // the raw and cooked bits of a device are accepted; a file has none
    break;
  case 0x06: {
    bool waiting = entry.device != Device::kCon || bx != 0 || held_key_ != Console::kNotYet ||
                   console_.ready();
    set_al(waiting ? 0xFF : 0x00);
    break;
  }
  case 0x07:
    set_al(0xFF);
    break;
  default:  // 0Ah: local
    set_reg(kDX, uint16_t(info & 0x7FFF));
    break;
  }
  succeed();
}

bool DosMachine::dos_directories(uint8_t function) {
  uint16_t cx = reg(kCX), dx = reg(kDX), ds = cpu_->sreg(kDS);
  uint32_t dta = linear(dta_segment_, dta_offset_);
  auto dta_byte = [&](uint32_t k) { return (dta + k) & 0xFFFFF; };
  switch (function) {
  case 0x1A:
    dta_segment_ = ds;
    dta_offset_ = dx;
    return true;
  case 0x2F:
    cpu_->set_sreg(kES, dta_segment_);
    set_reg(kBX, dta_offset_);
    return true;
  case 0x29: {
    uint32_t from = linear(ds, reg(kSI));
    uint32_t start = from;
    uint8_t result = parse_name(from, linear(cpu_->sreg(kES), reg(kDI)), al());
    set_reg(kSI, uint16_t(reg(kSI) + ((from - start) & 0xFFFFF)));
    set_al(result);
    return true;
  }
  case 0x36: {
    uint8_t drive = uint8_t(dx);
    if (drive != 0 && drive != 3) {
      set_reg(kAX, 0xFFFF);
      return true;
    }
    // Clusters of 8 sectors of 512 bytes: the quota is the disk, what is left of it free.
    uint64_t total = std::min<uint64_t>(files_.quota() / 4096, 0xFFFF);
    uint64_t used = (files_.used() + 4095) / 4096;
    set_reg(kAX, 8);
    set_reg(kBX, uint16_t(total - std::min(total, used)));
    set_reg(kCX, 512);
    set_reg(kDX, uint16_t(total));
    return true;
  }
  case 0x39:
  case 0x3A:
  case 0x3B: {
    std::string path = string_at(ds, dx, 128);
    uint16_t error = function == 0x39   ? files_.make_directory(path)
                     : function == 0x3A ? files_.remove_directory(path)
                                        : files_.change_directory(path);
    if (error != kNoError)
      fail(error);
    else
      succeed();
    return true;
  }
  case 0x47: {
    uint8_t drive = uint8_t(dx);
    if (drive != 0 && drive != 3) {
      fail(kInvalidDrive);
      return true;
    }
    // The current directory, from the root and without its backslash.
    std::string text = files_.current_directory();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    for (size_t k = 0; k < bytes.size(); ++k) put(linear(ds, uint16_t(reg(kSI) + k)), bytes[k]);
    set_reg(kAX, 0x0100);
    succeed();
    return true;
  }
  case 0x4E:
  case 0x4F: {
    // The search lives in the transfer area, as DOS keeps it there: the drive at 00h, the
    // template at 01h, the attributes at 0Ch, the next entry at 0Dh and the directory at 0Fh.
    uint16_t directory = 0, index = 0;
    std::string pattern(11, ' ');
    uint8_t attributes = 0;
    if (function == 0x4E) {
      std::string path = string_at(ds, dx, 128);
      uint16_t error = files_.search(path, directory, pattern);
      if (error != kNoError) {
        fail(error);
        return true;
      }
      attributes = uint8_t(cx);
      put(dta_byte(0), 3);
      for (uint32_t k = 0; k < 11; ++k) put(dta_byte(1 + k), uint8_t(pattern[k]));
      put(dta_byte(0x0C), attributes);
    } else {
      for (uint32_t k = 0; k < 11; ++k) pattern[k] = char(byte_at(dta_byte(1 + k)));
      attributes = byte_at(dta_byte(0x0C));
      index = uint16_t(byte_at(dta_byte(0x0D)) | byte_at(dta_byte(0x0E)) << 8);
      directory = uint16_t(byte_at(dta_byte(0x0F)) | byte_at(dta_byte(0x10)) << 8);
    }
    FoundFile found;
    uint16_t before = index;
    uint16_t error = files_.find(directory, pattern, attributes, index, found);
    charge(uint16_t(index - before) + 1u);
    put(dta_byte(0x0D), uint8_t(index));
    put(dta_byte(0x0E), uint8_t(index >> 8));
    put(dta_byte(0x0F), uint8_t(directory));
    put(dta_byte(0x10), uint8_t(directory >> 8));
    if (error != kNoError) {
      fail(error);
      return true;
    }
    put(dta_byte(0x15), found.attributes);
    const uint8_t stamp[8] = {uint8_t(found.time),       uint8_t(found.time >> 8),
                              uint8_t(found.date),       uint8_t(found.date >> 8),
                              uint8_t(found.size),       uint8_t(found.size >> 8),
                              uint8_t(found.size >> 16), uint8_t(found.size >> 24)};
    for (uint32_t k = 0; k < 8; ++k) put(dta_byte(0x16 + k), stamp[k]);
    for (uint32_t k = 0; k < 13; ++k)
      put(dta_byte(0x1E + k), k < found.name.size() ? uint8_t(found.name[k]) : 0);
    set_reg(kAX, 0);
    succeed();
    return true;
  }
  case 0x56: {
    std::string from = string_at(ds, dx, 128);
    std::string to = string_at(cpu_->sreg(kES), reg(kDI), 128);
    uint16_t error = kNoError;
    if (device_named(from) != Device::kNone || device_named(to) != Device::kNone)
      error = kAccessDenied;
    else if (to.size() >= 2 && to[1] == ':' && std::toupper(uint8_t(to[0])) != 'C')
      error = kNotSameDevice;
    else
      error = files_.rename(from, to);
    if (error != kNoError)
      fail(error);
    else
      succeed();
    return true;
  }
  default:
    return false;
  }
}

bool DosMachine::dos_memory(uint8_t function) {
  uint16_t bx = reg(kBX), es = cpu_->sreg(kES);
  uint16_t error = kNoError, segment = 0, largest = 0;
  switch (function) {
  case 0x48:
    error = blocks_->allocate(bx, psp_, Fit(strategy_ & 3), segment, largest);
    break;
  case 0x49:
    error = blocks_->release(es);
    break;
  case 0x4A:
    error = blocks_->resize(es, bx, largest);
    break;
  case 0x58:
    switch (al()) {
    case 0x00:
      set_reg(kAX, strategy_);
      break;
    case 0x01:
      // First, best or last fit, alone or with the upper memory bits (there is none to use).
      if ((bx & 0x3F) > 2 || (bx & ~0xC3) != 0) {
        error = kInvalidFunction;
        break;
      }
      strategy_ = uint8_t(bx);
      break;
    case 0x02:
      set_al(0);  // the upper memory is not linked: there is none
      break;
    case 0x03:
      if (bx > 1) error = kInvalidFunction;
      if (bx == 1) error = kInvalidFunction;  // no upper memory to link
      break;
    default:
      error = kInvalidFunction;
    }
    break;
  default:
    return false;
  }
  charge(blocks_->visited() - blocks_charged_);
  blocks_charged_ = blocks_->visited();
  if (error != kNoError) {
    fail(error);
    if (error == kNotEnoughMemory) set_reg(kBX, largest);
    return true;
  }
  if (function == 0x48) set_reg(kAX, segment);
  succeed();
  return true;
}

bool DosMachine::dos_system(uint8_t function) {
  uint16_t ax = reg(kAX), dx = reg(kDX), ds = cpu_->sreg(kDS);
  switch (function) {
  case 0x00:
    stop(Ending::kExited, "");
    return true;
  case 0x0D:  // every write has reached the host already
    return true;
  case 0x0E:
    set_al(26);  // drives A: to Z:; only C: exists
    return true;
  case 0x19:
    set_al(2);  // C:
    return true;
  case 0x25:
    put_word(4u * (ax & 0xFF), dx);
    put_word(4u * (ax & 0xFF) + 2, ds);
    return true;
  case 0x2A: {
    std::tm time{};
    int hundredths = 0;
    now(time, hundredths);
    set_reg(kCX, uint16_t(time.tm_year + 1900));
    set_reg(kDX, uint16_t(((time.tm_mon + 1) << 8) | time.tm_mday));
    set_al(uint8_t(time.tm_wday));
    return true;
  }
  case 0x2C: {
    std::tm time{};
    int hundredths = 0;
    now(time, hundredths);
    set_reg(kCX, uint16_t((time.tm_hour << 8) | time.tm_min));
    set_reg(kDX, uint16_t((time.tm_sec << 8) | hundredths));
    return true;
  }
  case 0x2E:
    verify_ = al() != 0;
    return true;
  case 0x54:
    set_al(verify_ ? 1 : 0);
    return true;
  case 0x30:
    set_reg(kAX, 0x0005);  // 5.0
    set_reg(kBX, 0xFF00);  // the maker's own DOS; serial number 0
    set_reg(kCX, 0);
    return true;
  case 0x33:
    switch (al()) {
    case 0x00:
      cpu_->set_reg8(kDL, break_check_ ? 1 : 0);
      break;
    case 0x01:
      break_check_ = (dx & 0xFF) != 0;
      break;
    case 0x02: {  // swap the setting with DL
      bool old = break_check_;
      break_check_ = (dx & 0xFF) != 0;
      cpu_->set_reg8(kDL, old ? 1 : 0);
      break;
    }
    case 0x05:
      cpu_->set_reg8(kDL, 3);  // started from C:
      break;
    case 0x06:
      set_reg(kBX, 0x0005);  // 5.0, revision 0, not in the high memory area
      set_reg(kDX, 0);
      break;
    default:
      set_al(0xFF);
    }
    return true;
  case 0x35:
    set_reg(kBX, word_at(4u * (ax & 0xFF)));
    cpu_->set_sreg(kES, word_at(4u * (ax & 0xFF) + 2));
    return true;
  case 0x37:
    if (al() == 0) {
      set_al(0);
      cpu_->set_reg8(kDL, '/');
    } else if (al() != 1) {
      set_al(0xFF);
    } else {
      set_al(0);
    }
    return true;
  case 0x4C:
    stop(Ending::kExited, "");
    outcome_.exit_code = uint8_t(ax & 0xFF);
    return true;
  case 0x4D:
    set_reg(kAX, 0);  // no program has been run from this one
    return true;
  case 0x50:
    psp_ = reg(kBX);
    return true;
  case 0x59: {
    // The last error, with the class, the action and the locus DOS gives with it.
    uint16_t error = last_error_;
    uint8_t error_class =
        error == 0                                                                  ? 0
        : error == kTooManyOpenFiles || error == kNotEnoughMemory                   ? 1
        : error == kAccessDenied                                                    ? 3
        : error == kFileNotFound || error == kPathNotFound || error == kNoMoreFiles ? 8
        : error == kFileExists                                                      ? 12
                                                                                    : 7;
    set_reg(kAX, error);
    set_reg(kBX, uint16_t(error_class << 8 | (error == 0 ? 0 : error_class == 1 ? 4 : 3)));
    cpu_->set_reg8(kCH, error == 0 ? 0 : error_class == 1 ? 5 : 2);
    return true;
  }
  case 0x52:
    cpu_->set_sreg(kES, kListSegment);
    set_reg(kBX, kListOffset);
    return true;
  case 0x51:
  case 0x62:
    set_reg(kBX, psp_);
    return true;
  default:
    return false;
  }
}

// INT 10h: the text screen at B800h and mode 13h's at A000h are memory the program can read;
// teletype output goes to standard output as well, where a user of korven-run sees it.
void DosMachine::video() {
  uint8_t function = ah();
  uint8_t mode = byte_at(0x449);
  bool text = mode != 0x13;
  uint16_t columns = word_at(0x44A);
  uint8_t page = uint8_t(reg(kBX) >> 8);
  uint16_t cx = reg(kCX), dx = reg(kDX);
  uint32_t cursor_at = 0x450 + 2u * (page & 7);
  uint8_t column = byte_at(cursor_at), row = byte_at(cursor_at + 1);
  auto cell = [&](uint8_t r, uint8_t c) {
    return linear(kTextSegment, uint16_t((r * columns + c) * 2));
  };
  switch (function) {
  case 0x00:
    set_video_mode(al());
    return;
  case 0x01:
    put_word(0x460, cx);
    return;
  case 0x02:
    put(cursor_at, uint8_t(dx));
    put(cursor_at + 1, uint8_t(dx >> 8));
    return;
  case 0x03:
    set_reg(kDX, uint16_t(row << 8 | column));
    set_reg(kCX, word_at(0x460));
    return;
  case 0x05:
    if (al() == 0) return;
    break;
  case 0x06:
  case 0x07:
    if (!text) break;
    scroll(function == 0x06, al(), uint8_t(reg(kBX) >> 8), uint8_t(cx >> 8), uint8_t(cx),
           uint8_t(dx >> 8), uint8_t(dx));
    return;
  case 0x08:
    if (!text || page != 0) break;
    set_reg(kAX, word_at(cell(row, column)));
    return;
  case 0x09:
  case 0x0A: {
    if (!text || page != 0) break;
    // CX copies from the cursor on, which does not move; they stop at the end of the screen.
    uint32_t start = uint32_t(row) * columns + column;
    uint32_t count = std::min<uint32_t>(
        cx, uint32_t(columns) * kRows - std::min<uint32_t>(start, uint32_t(columns) * kRows));
    for (uint32_t k = 0; k < count; ++k) {
      uint32_t at = linear(kTextSegment, uint16_t((start + k) * 2));
      put(at, al());
      if (function == 0x09) put(at + 1, uint8_t(reg(kBX)));
    }
    charge(count);
    return;
  }
  case 0x0C:
    if (text) break;
    if (cx < 320 && dx < 200) put(linear(kGraphicsSegment, uint16_t(dx * 320 + cx)), al());
    return;
  case 0x0D:
    if (text) break;
    set_al(cx < 320 && dx < 200 ? byte_at(linear(kGraphicsSegment, uint16_t(dx * 320 + cx))) : 0);
    return;
  case 0x0E:
    if (!write_char(al())) return;
    teletype(al());
    return;
  case 0x0F:
    set_al(mode);
    cpu_->set_reg8(kAH, uint8_t(columns));
    cpu_->set_reg8(kBH, 0);
    return;
  case 0x1A:
    if (al() != 0) break;
    set_al(0x1A);
    set_reg(kBX, 0x0008);  // a colour VGA display, and no second one
    return;
  default:
    break;
  }
  unprovided("10h function " + hex8(function) + "h" + (text ? "" : " in mode 13h"), service_at_);
}

void DosMachine::set_video_mode(uint8_t value) {
  uint8_t mode = value & 0x7F;
  bool clear = (value & 0x80) == 0;
  if (mode > 3 && mode != 7 && mode != 0x13) {
    unprovided("10h function 00h with mode " + hex8(mode) + "h", service_at_);
    return;
  }
  uint16_t columns = mode == 0x13 ? 40 : mode <= 1 ? 40 : 80;
  put(0x449, mode);
  put_word(0x44A, columns);
  put_word(0x44C, mode == 0x13 ? 0xFA00 : uint16_t(columns * kRows * 2));
  for (uint32_t k = 0; k < 16; ++k) put(0x450 + k, 0);
  put(0x462, 0);
  if (!clear) return;
  if (mode == 0x13) {
    for (uint32_t k = 0; k < 320 * 200; ++k) put(linear(kGraphicsSegment, 0) + k, 0);
  } else {
    for (uint32_t k = 0; k < uint32_t(columns) * kRows; ++k)
      put_word(linear(kTextSegment, uint16_t(2 * k)), 0x0720);
  }
  charge(mode == 0x13 ? 320 * 200 / 16 : 80 * kRows / 16);
}

void DosMachine::scroll(bool up, uint8_t lines, uint8_t attribute, uint8_t top, uint8_t left,
                        uint8_t bottom, uint8_t right) {
  uint16_t columns = word_at(0x44A);
  right = uint8_t(std::min<uint16_t>(right, columns - 1));
  bottom = std::min<uint8_t>(bottom, kRows - 1);
  if (top > bottom || left > right) return;
  uint8_t height = uint8_t(bottom - top + 1);
  if (lines == 0 || lines > height) lines = height;  // 0 clears the window
  auto cell = [&](uint32_t r, uint32_t c) {
    return linear(kTextSegment, uint16_t((r * columns + c) * 2));
  };
  for (uint32_t k = 0; k < height; ++k) {
    uint32_t r = up ? top + k : bottom - k;
    uint32_t from = up ? r + lines : r - lines;
    bool blank = up ? from > bottom : (r < uint32_t(top) + lines);
    for (uint32_t c = left; c <= right; ++c) {
      uint16_t value = blank ? uint16_t(attribute << 8 | ' ') : word_at(cell(from, c));
      put_word(cell(r, c), value);
    }
  }
  charge(uint32_t(height) * (right - left + 1) / 16);
}

// The BIOS's teletype: the character at the cursor, which moves on; carriage return, line feed,
// backspace and bell move it, and the screen scrolls at the bottom.
void DosMachine::teletype(uint8_t c) {
  uint16_t columns = word_at(0x44A);
  uint8_t column = byte_at(0x450), row = byte_at(0x451);
  bool text = byte_at(0x449) != 0x13;
  switch (c) {
  case 0x07:
    return;
  case 0x08:
    if (column > 0) --column;
    break;
  case 0x0A:
    ++row;
    break;
  case 0x0D:
    column = 0;
    break;
  default:
    if (text) put(linear(kTextSegment, uint16_t((row * columns + column) * 2)), c);
    if (++column >= columns) {
      column = 0;
      ++row;
    }
  }
  if (row >= kRows) {
    if (text) scroll(true, 1, 0x07, 0, 0, kRows - 1, uint8_t(columns - 1));
    row = kRows - 1;
  }
  put(0x450, column);
  put(0x451, row);
}

// INT 16h: the keys come from the console, each with the scan code of the key that types it.
void DosMachine::keyboard() {
  uint8_t function = ah();
  auto code = [](int key) {
    if (key == Console::kEnd) return uint16_t(0x2C1A);  // Ctrl-Z: the end of the input
    if (key == '\n') key = '\r';                        // the host's line end is Enter
    return uint16_t(scan_code(uint8_t(key)) << 8 | key);
  };
  switch (function) {
  case 0x00:
  case 0x10: {
    int key = wait_for_key();
    // A line feed after a carriage return is one Enter, not two.
    if (key == '\n' && last_key_ == '\r') {
      last_key_ = '\n';
      key = wait_for_key();
    }
    if (key == Console::kNotYet || stopped_) return;
    if (key >= 0) last_key_ = uint8_t(key);
    set_reg(kAX, code(key));
    return;
  }
  case 0x01:
  case 0x11: {
    if (held_key_ == Console::kNotYet && console_.ready()) held_key_ = next_key();
    if (held_key_ == '\n' && last_key_ == '\r') {
      last_key_ = '\n';
      held_key_ = console_.ready() ? next_key() : Console::kNotYet;
    }
    bool waiting = held_key_ >= 0;
    if (waiting) set_reg(kAX, code(held_key_));
    set_flag(kZF, !waiting);
    return;
  }
  case 0x02:
    set_al(byte_at(0x417));  // no shift key is down
    return;
  case 0x12:
    set_reg(kAX, uint16_t(byte_at(0x418) << 8 | byte_at(0x417)));
    return;
  default:
    unprovided("16h function " + hex8(function) + "h", service_at_);
  }
}

uint32_t DosMachine::ticks() const {
  uint64_t since_start = cpu_->executed() / kInstructionsPerTick;
  uint64_t at_start = uint64_t(start_seconds_) * kTicksPerDay / 86400 +
                      uint64_t(start_hundredths_) * kTicksPerDay / 8640000;
  return uint32_t((at_start + since_start + uint64_t(int64_t(tick_offset_) + kTicksPerDay)) %
                  kTicksPerDay);
}

// INT 1Ah: the tick count, and the clock's time and date in BCD.
void DosMachine::clock_service() {
  std::tm time{};
  int hundredths = 0;
  switch (ah()) {
  case 0x00: {
    uint32_t count = ticks();
    set_reg(kCX, uint16_t(count >> 16));
    set_reg(kDX, uint16_t(count));
    set_al(0);  // midnight has not passed
    return;
  }
  case 0x01: {
    uint32_t wanted = uint32_t(reg(kCX)) << 16 | reg(kDX);
    tick_offset_ = int32_t(int64_t(wanted % kTicksPerDay) - int64_t(ticks()) + tick_offset_);
    return;
  }
  case 0x02:
    now(time, hundredths);
    set_reg(kCX, uint16_t(bcd(time.tm_hour) << 8 | bcd(time.tm_min)));
    set_reg(kDX, uint16_t(bcd(time.tm_sec) << 8));
    set_flag(kCF, false);
    return;
  case 0x04:
    now(time, hundredths);
    set_reg(kCX, uint16_t(bcd((time.tm_year + 1900) / 100) << 8 | bcd(time.tm_year % 100)));
    set_reg(kDX, uint16_t(bcd(time.tm_mon + 1) << 8 | bcd(time.tm_mday)));
    set_flag(kCF, false);
    return;
  default:
    unprovided("1Ah function " + hex8(ah()) + "h", service_at_);
  }
}

void DosMachine::stop(Ending ending, std::string message) {
  stopped_ = true;
  outcome_.ending = ending;
  outcome_.exit_code = 0;
  outcome_.message = std::move(message);
  if (cpu_) cpu_->stop();
}

Registers DosMachine::registers() const {
  CpuState s = cpu_->state();
  Registers r;
  r.ax = s.regs[kAX];
  r.bx = s.regs[kBX];
  r.cx = s.regs[kCX];
  r.dx = s.regs[kDX];
  r.sp = s.regs[kSP];
  r.bp = s.regs[kBP];
  r.si = s.regs[kSI];
  r.di = s.regs[kDI];
  r.ds = s.sregs[kDS];
  r.es = s.sregs[kES];
  r.ss = s.sregs[kSS];
  r.cs = s.sregs[kCS];
  r.ip = s.ip;
  r.flags = s.flags;
  return r;
}

void DosMachine::set_flag(uint16_t mask, bool on) {
  uint16_t flags = cpu_->flags();
  cpu_->set_flags(on ? uint16_t(flags | mask) : uint16_t(flags & ~mask));
}

void DosMachine::fail(uint16_t error) {
  set_reg(kAX, error);
  set_flag(kCF, true);
  last_error_ = error;
}

void DosMachine::succeed() { set_flag(kCF, false); }

void DosMachine::put_bytes(uint32_t at, const uint8_t* bytes, size_t size) {
  for (size_t k = 0; k < size; ++k) put(uint32_t((at + k) & 0xFFFFF), bytes[k]);
}

void DosMachine::put_word(uint32_t at, uint16_t value) {
  put(at & 0xFFFFF, uint8_t(value));
  put((at + 1) & 0xFFFFF, uint8_t(value >> 8));
}

std::string DosMachine::string_at(uint16_t segment, uint16_t offset, size_t limit) const {
  std::string text;
  for (size_t k = 0; k < limit; ++k) {
    uint8_t c = byte_at(linear(segment, uint16_t(offset + k)));
    if (c == 0) break;
    text += char(c);
  }
  return text;
}

void DosMachine::charge(uint64_t work) {
  if (work == 0) return;
  cpu_->charge(work);
  if (cpu_->executed() >= end_) cpu_->stop();
}

int DosMachine::next_key() {
  if (held_key_ != Console::kNotYet) {
    int key = held_key_;
    held_key_ = Console::kNotYet;
    return key;
  }
  int key = console_.read();
  if (key >= 0) charge(1);
  return key;
}

int DosMachine::wait_for_key() {
  int key = next_key();
  if (key == Console::kNotYet) {
    enter_again();
    stop(Ending::kWaitingForInput, "");
  }
  return key;
}

bool DosMachine::write_console(int handle, const uint8_t* bytes, size_t size) {
  if (handle != 2) output_written_ = true;
  if (size == 0 || console_.write(handle, bytes, size)) return true;
  stop(Ending::kOutputFailed,
       handle == 2 ? "standard error cannot be written" : "standard output cannot be written");
  return false;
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

std::string DosMachine::where(uint16_t ip) const { return where(cpu_->sreg(kCS), ip); }

}  // namespace korven
