// The 8086 instruction set as one table: what an 8086 reads at an address, how KORVEN writes it,
// and whether KORVEN's own encoding of that statement gives exactly those bytes.
//
// korven-dis and korven-run's trace both read instructions through this decoder, and the
// playground can too: it needs nothing but the C++ standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace korven::dis {

// Where execution can go after an instruction.
enum class Flow : uint8_t {
  kNext,    // on to the next instruction
  kBranch,  // to the target or on to the next (conditional jumps, JCXZ, the loops)
  kCall,    // to the target, and back to the next
  kJump,    // to the target only
  kEnd,     // nowhere this decoder can tell: returns, indirect and far transfers
};

// A name for an address, or an empty string where there is none. The decoder asks only about
// addresses an operand names: jump and call targets, direct and 16-bit displacements, and word
// immediates moved into or combined with a register. `memory` is true for a displacement, which
// may also be written as a name and a number (TABLE+02) in KORVEN's brackets.
using Namer = std::function<std::string(uint16_t address, bool memory)>;

// One operand as the decoder found it.
struct Operand {
  enum class Kind : uint8_t { kNone, kRegister, kValue, kMemory, kTarget, kFar, kText };
  Kind kind = Kind::kNone;
  const char* text = "";  // kRegister, kText: the word as written ("AX", "CL", "01")
  uint32_t value = 0;     // kValue, kTarget; kFar: segment << 16 | offset; kMemory: displacement
  bool word = false;      // kValue: a 16-bit value
  bool nameable = false;  // kValue: a name may stand for the value without changing the bytes
  // kMemory: the ModRM mod and rm fields, and the size keyword written in front of it.
  uint8_t mod = 0, rm = 0;
  const char* size = "";  // "", "BYTE PTR ", "WORD PTR ", "FAR "
  // A memory operand whose displacement may be written as a name: a direct address, or a
  // 16-bit displacement beside one address register.
  bool names_address() const {
    return kind == Kind::kMemory && ((mod == 0 && rm == 6) || (mod == 2 && rm >= 4));
  }
};

struct Instruction {
  uint8_t length = 1;    // bytes it takes, 1 to 6; at the end of the bytes, what is left
  bool complete = true;  // false: the bytes end inside the instruction
  bool prefix = false;   // a segment, repeat or lock prefix: a statement of its own in KORVEN
  bool korven = false;   // KORVEN writes exactly these bytes for text()
  bool defined = true;   // false: an opcode or form the 8086 does not document
  Flow flow = Flow::kNext;
  std::optional<uint16_t> target;  // where a direct near jump, call or loop goes
  const char* mnemonic = "";       // as KORVEN writes it, or a readable name where it has none
  Operand operands[2];
  uint8_t count = 0;  // operands used

  // "MOV DX, 010F", or with names "MOV DX, MSG". Numbers are written as KORVEN reads them:
  // hexadecimal, with a leading 0.
  std::string text(const Namer* names = nullptr) const;
  // Addresses the operands name: the target, a direct or 16-bit displacement, a nameable value.
  template <typename F>
  void each_address(F&& f) const {
    for (uint8_t k = 0; k < count; ++k) {
      const Operand& o = operands[k];
      if (o.kind == Operand::Kind::kTarget || (o.kind == Operand::Kind::kValue && o.nameable) ||
          (o.kind == Operand::Kind::kMemory && o.names_address()))
        f(uint16_t(o.value));
    }
  }
};

// Decodes the instruction at `bytes` (`size` of them readable) that sits at `address`. A prefix
// is an instruction of its own. Never reads past `size`; `size` 0 gives an incomplete
// instruction of length 0.
Instruction decode(const uint8_t* bytes, size_t size, uint16_t address);

// A number as KORVEN reads it: "0" and hexadecimal digits in capitals ("00", "010F").
std::string number(uint32_t value);

}  // namespace korven::dis
