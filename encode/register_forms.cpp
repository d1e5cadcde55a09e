// Register operands: calls and jumps through a register, the stack, increment and the unary group.
#include "assembler.h"
#include "driver/mnemonics.h"
#include "encode/modrm.h"
#include "encode/one_operand.h"

namespace korven {

void Assembler::register_forms() {
  if (FAR != 0) {
    err(0);  // the 8086 has no far transfer through a register
    return;
  }
  const bool byte = regs == 8;
  const bool segment = !byte && r >= 8;
  switch (i2) {
  case kCALL:
  case kJMP:
    if (byte || segment) {
      err(3);
      return;
    }
    opcode = 0xFF;
    Fputc(opcode);
    Fputc(modrm(3, i2 == kCALL ? 2 : 4, r));
    return;
  case kDEC:
  case kINC:
    if (segment) {
      err(3);
      return;
    }
    if (byte) {
      Fputc(0xFE);
      Fputc(modrm(3, i2 == kINC ? 0 : 1, r));
    } else {
      Fputc(uint8_t((i2 == kINC ? 0x40 : 0x48) + r));
    }
    return;
  case kPOP:
    if (byte || r == 9) {
      err(3);  // the stack holds words, and CS cannot be popped
      return;
    }
    if (r < 8) {
      Fputc(uint8_t(0x58 + r));
    } else {
      Fputc(seg_pops[seg_pop_entry(r)]);
    }
    return;
  case kPUSH:
    if (byte) {
      err(3);
      return;
    }
    Fputc(r < 8 ? uint8_t(0x50 + r) : seg_pushes[r - 8]);
    return;
  default:
    break;
  }
  for (size_t k = 0; k < std::size(tbl1); ++k) {
    if (tbl1[k] != i2) continue;
    if (segment) {
      err(3);
      return;
    }
    i = tbl2[k];
    Fputc(byte ? 0xF6 : 0xF7);
    Fputc(modrm(3, i, r));
    return;
  }
  err(0);  // INT AX, RET_ CX, JE AX, LOOP CX
}

}  // namespace korven
