// IN and OUT, and the address loads LEA, LDS and LES.
#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

void Assembler::ports_and_addresses() {
  const bool register1 = !nflag2 && !addressing2;
  const bool register2 = !nflag && !addressing;
  switch (i2) {
  case kLEA:
  case kLDS:
  case kLES: {
    // A general word register receives the address (and LDS, LES the segment) of memory; the
    // size keywords have nothing to say here.
    if (!register1 || regs2 != 2 || r1 >= 8 || !addressing || live_memory().empty()) {
      err(0);
      return;
    }
    opcode = i2 == kLEA ? 0x8D : i2 == kLDS ? 0xC5 : 0xC4;
    Fputc(opcode);
    memory_bytes(uint8_t(r1), live_memory());
    return;
  }
  case kIN: {
    const bool accumulator = register1 && r1 == 0 && (regs2 == 2 || regs2 == 8);
    if (accumulator && register2 && regs == 2 && r == 2) {
      Fputc(regs2 == 2 ? 0xED : 0xEC);
      return;
    }
    if (accumulator && nflag && !addressing) {
      if (num > 0xFF) warning(0);
      Fputc(regs2 == 2 ? 0xE5 : 0xE4);
      Fputc(num & 0xFF);
      return;
    }
    err(0);
    return;
  }
  case kOUT: {
    const bool accumulator = register2 && r == 0 && (regs == 2 || regs == 8);
    if (accumulator && register1 && regs2 == 2 && r1 == 2) {
      Fputc(regs == 2 ? 0xEF : 0xEE);
      return;
    }
    if (accumulator && nflag2 && !addressing2) {
      if (num2 > 0xFF) warning(0);
      Fputc(regs == 2 ? 0xE7 : 0xE6);
      Fputc(num2 & 0xFF);
      return;
    }
    err(0);
    return;
  }
  default:
    return;
  }
}

}  // namespace korven
