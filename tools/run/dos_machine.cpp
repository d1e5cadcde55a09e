#include "dos_machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cinttypes>

namespace korven {
namespace {

// The whole real-mode address space, plus the 64 KiB just above 1 MiB that FFFF:FFFF reaches,
// so no segment a program picks can address memory that is not there.
constexpr uint64_t kMemorySize = 0x110000;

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

}  // namespace

DosMachine::DosMachine(std::FILE* input, std::FILE* output, std::FILE* error_output)
    : input_(input), output_(output), error_output_(error_output) {}

DosMachine::~DosMachine() {
  if (uc_ != nullptr) uc_close(uc_);
}

bool DosMachine::load(const std::vector<uint8_t>& image, const std::string& tail,
                      std::string& error) {
  if (image.empty()) {
    error = "the image is empty";
    return false;
  }
  if (image.size() > kMaxImage) {
    error = "the image is " + std::to_string(image.size()) +
            " bytes; a .COM program holds at most " + std::to_string(kMaxImage) + " (0xFF00)";
    return false;
  }
  uc_err failure = uc_open(UC_ARCH_X86, UC_MODE_16, &uc_);
  if (failure == UC_ERR_OK) failure = uc_mem_map(uc_, 0, kMemorySize, UC_PROT_ALL);
  if (failure != UC_ERR_OK) {
    error = std::string("the emulator cannot start: ") + uc_strerror(failure);
    return false;
  }

  // The prefix: INT 20h at offset 0, so that a RET from the program ends it; the paragraph just
  // past the memory DOS would give the program; the command tail, its length first and a carriage
  // return after it.
  uint8_t prefix[0x100] = {0xCD, 0x20, 0x00, 0xA0};
  size_t length = std::min<size_t>(tail.size(), 126);
  prefix[0x80] = uint8_t(length);
  std::copy_n(tail.begin(), length, prefix + 0x81);
  prefix[0x81 + length] = 0x0D;
  uc_mem_write(uc_, linear(kSegment, 0), prefix, sizeof prefix);
  uc_mem_write(uc_, linear(kSegment, 0x100), image.data(), image.size());
  // The zero word on the stack is the return address of the program as a whole.
  const uint8_t zero[2] = {0, 0};
  uc_mem_write(uc_, linear(kSegment, 0xFFFE), zero, sizeof zero);

  for (int id : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) set_reg(id, kSegment);
  for (int id : {UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DX, UC_X86_REG_SI,
                 UC_X86_REG_DI, UC_X86_REG_BP})
    set_reg(id, 0);
  set_reg(UC_X86_REG_SP, 0xFFFE);
  set_reg(UC_X86_REG_IP, 0x100);
  set_reg(UC_X86_REG_FLAGS, 0x0202);  // interrupts on, direction up

  uc_hook hook;
  uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&DosMachine::on_interrupt), this, 1,
              0);
  uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&DosMachine::on_instruction), this,
              1, 0);
  uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&DosMachine::on_invalid),
              this, 1, 0);
  return true;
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
    uint16_t ip = reg(UC_X86_REG_IP);
    if (invalid_ || failure == UC_ERR_INSN_INVALID) {
      std::string bytes;
      for (int k = 0; k < 3; ++k) {
        bytes += ' ';
        bytes += hex8(byte_at(reg(UC_X86_REG_CS), uint16_t(ip + k)));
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
  std::fflush(output_);
  std::fflush(error_output_);
  return outcome_;
}

void DosMachine::on_interrupt(uc_struct*, uint32_t number, void* self) {
  static_cast<DosMachine*>(self)->interrupt(number);
}

void DosMachine::on_instruction(uc_struct*, uint64_t address, uint32_t, void* self) {
  auto* machine = static_cast<DosMachine*>(self);
  if (++machine->executed_ > machine->limit_) {
    uint16_t offset = uint16_t(address - (uint32_t(machine->reg(UC_X86_REG_CS)) << 4));
    machine->stop(Ending::kInstructionLimit, "instruction limit of " +
                                                 std::to_string(machine->limit_) + " reached at " +
                                                 machine->where(offset));
  }
}

bool DosMachine::on_invalid(uc_struct*, void* self) {
  static_cast<DosMachine*>(self)->invalid_ = true;
  return false;  // the run ends; run() reports it with the bytes at CS:IP
}

void DosMachine::interrupt(uint32_t number) {
  if (stopped_) return;
  uint16_t ip = reg(UC_X86_REG_IP);
  uint8_t ah = uint8_t(reg(UC_X86_REG_AX) >> 8);
  if (number == 0x20) {
    stop(Ending::kExited, "");
    return;
  }
  if (number == 0x21 && dos(ah)) return;
  if (number == 0x10 && ah == 0x0E) {
    std::fputc(reg(UC_X86_REG_AX) & 0xFF, output_);
    return;
  }

  // A software interrupt leaves IP after its instruction, a fault at the instruction that caused
  // it; the message names the instruction in both cases.
  uint16_t cs = reg(UC_X86_REG_CS);
  uint16_t at = ip;
  if (byte_at(cs, uint16_t(ip - 2)) == 0xCD && byte_at(cs, uint16_t(ip - 1)) == number)
    at = uint16_t(ip - 2);
  else if ((number == 3 && byte_at(cs, uint16_t(ip - 1)) == 0xCC) ||
           (number == 4 && byte_at(cs, uint16_t(ip - 1)) == 0xCE))
    at = uint16_t(ip - 1);
  std::string what = "unhandled interrupt " + hex8(uint8_t(number)) + "h";
  if (number == 0x21 || number == 0x10) what += " function " + hex8(ah) + "h";
  if (number == 0x06) {
    stop(Ending::kInvalidOpcode, "invalid opcode at " + where(ip));
    return;
  }
  stop(Ending::kUnhandledInterrupt, what + exception_name(number) + " at " + where(at));
}

// The DOS functions a console program needs. False for a function the machine lacks.
bool DosMachine::dos(uint8_t function) {
  uint16_t ax = reg(UC_X86_REG_AX);
  uint16_t dx = reg(UC_X86_REG_DX);
  uint16_t ds = reg(UC_X86_REG_DS);
  switch (function) {
  case 0x00:
    stop(Ending::kExited, "");
    return true;
  case 0x01:
  case 0x08: {
    int key = read_key();
    if (function == 0x01 && key != 0x1A) std::fputc(key, output_);
    set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | key));
    return true;
  }
  case 0x02:
    std::fputc(dx & 0xFF, output_);
    set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | (dx & 0xFF)));
    return true;
  case 0x09: {
    // The string runs to the first '$'; the offset wraps within the segment as it does on the CPU,
    // and a segment without any '$' is printed once.
    uint16_t offset = dx;
    for (uint32_t count = 0; count < 0x10000; ++count, ++offset) {
      uint8_t c = byte_at(ds, offset);
      if (c == '$') break;
      std::fputc(c, output_);
    }
    set_reg(UC_X86_REG_AX, uint16_t((ax & 0xFF00) | '$'));
    return true;
  }
  case 0x40: {
    uint16_t handle = reg(UC_X86_REG_BX);
    uint16_t count = reg(UC_X86_REG_CX);
    std::FILE* stream = handle == 1 ? output_ : handle == 2 ? error_output_ : nullptr;
    if (stream == nullptr) {
      set_reg(UC_X86_REG_AX, 6);  // invalid handle
      set_carry(true);
      return true;
    }
    uint16_t offset = dx;
    for (uint32_t k = 0; k < count; ++k, ++offset) std::fputc(byte_at(ds, offset), stream);
    set_reg(UC_X86_REG_AX, count);
    set_carry(false);
    return true;
  }
  case 0x4C:
    stop(Ending::kExited, "");
    outcome_.exit_code = uint8_t(ax & 0xFF);
    return true;
  default:
    return false;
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

void DosMachine::set_carry(bool on) {
  uint16_t flags = reg(UC_X86_REG_FLAGS);
  set_reg(UC_X86_REG_FLAGS, on ? uint16_t(flags | 1) : uint16_t(flags & ~1));
}

uint8_t DosMachine::byte_at(uint16_t segment, uint16_t offset) {
  uint8_t value = 0;
  uc_mem_read(uc_, linear(segment, offset), &value, 1);
  return value;
}

// A key from standard input; at its end the program reads Ctrl-Z, the end-of-file character of
// DOS, again and again.
int DosMachine::read_key() {
  int c = std::fgetc(input_);
  return c == EOF ? 0x1A : c;
}

std::string DosMachine::where(uint16_t offset) {
  return hex16(reg(UC_X86_REG_CS)) + ":" + hex16(offset);
}

}  // namespace korven
