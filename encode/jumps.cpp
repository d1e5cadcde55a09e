// Value operands: short jumps and loops, calls, far transfers, returns, INT and the adjustments.
#include "assembler.h"
#include "driver/mnemonics.h"
#include "encode/one_operand.h"

namespace korven {

static_assert(kLoopJumps == kJZ - kJA + 1);

// A short jump reaches from 128 bytes before to 127 bytes after the next instruction. Out of
// range it still takes its two bytes, so the addresses after it do not move.
void Assembler::short_jump(uint8_t op) {
  const uint16_t start = address;
  const uint16_t next = uint16_t(start + 2);
  const uint16_t d = uint16_t(num - start - 2);
  Fputc(op);
  Fputc(d & 0xFF);
  if (!short_reach(num, next)) err(4);
}

void Assembler::value_forms() {
  if (FAR == 1) {
    // The target is one number: the segment in its upper 16 bits, the offset in the lower. A
    // label only knows an offset.
    if ((i2 != kCALL && i2 != kJMP) || named) {
      err(0);
      return;
    }
    opcode = i2 == kCALL ? 0x9A : 0xEA;
    Fputc(opcode);
    Fputc(lnum & 0xFF);
    Fputc((lnum >> 8) & 0xFF);
    Fputc((lnum >> 16) & 0xFF);
    Fputc((lnum >> 24) & 0xFF);
    lnum = 0;
    return;
  }
  if (i2 == kCALL) {
    const uint16_t target = uint16_t(num - address - 3);  // wraps in 16 bits, as the CPU does
    Fputc(0xE8);
    Fputc(target & 0xFF);
    Fputc(target >> 8);
  } else if (i2 == kAAD_ || i2 == kAAM_) {
    if (num > 0xFF) warning(0);
    Fputc(op_codes_0[i2]);
    Fputc(num & 0xFF);
  } else if (i2 >= kLOOP && i2 <= kLOOPZ) {
    short_jump(op_codes_1[kLoopJumps + (i2 - kLOOP)]);
  } else if (i2 == kRET_ || i2 == kRETF_ || i2 == kRETN_) {
    Fputc(op_codes_0[i2]);
    Fputc(num & 0xFF);
    Fputc(num >> 8);
  } else if (i2 == kINT) {
    if (num == 3) {
      Fputc(0xCC);  // the breakpoint has a one-byte form
    } else {
      if (num > 0xFF) warning(0);
      Fputc(0xCD);
      Fputc(num & 0xFF);
    }
  } else if (i2 >= kJA && i2 <= kJZ) {
    short_jump(op_codes_1[i2 - kJA]);
  } else {
    err(0);  // PUSH 01, INC 05: no such forms
  }
}

}  // namespace korven
