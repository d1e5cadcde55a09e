// One-operand statements: the frame, and the forms with a memory operand.
#include "encode/one_operand.h"

#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

void Assembler::one_operand(uint16_t index) {
  i2 = index;  // the memory operand parser reuses the working index
  const int result = chkstr(str2);
  if (result == 14) {
    ended = true;
    return;
  }
  if (named) {
    const bool seen = noted;
    if (!resolve(str2, num)) return;
    // Pass 1 did not find the name (resolve reported it, and nothing before did): a near jump, loop
    // or call then writes bytes whose length does not depend on the name's address, and pass 2
    // may write them from the address alone (driver/replay.cpp).
    patchable = recording && !seen && noted && FAR == 0 && near_transfer(i2);
    nflag = 1;
    addressing = 0;
  }
  if (result == 1) return;  // the reader rejected the operand and said so
  if (badpair) return;      // reported by the bracket parser, and the statement's only diagnostic
  if (FAR > 1) {
    err(0);  // neither near nor far
    return;
  }
  if (addressing) {
    memory_forms();
  } else if (nflag) {
    value_forms();
  } else {
    register_forms();
  }
}

void Assembler::memory_forms() {
  switch (i2) {
  case kCALL:
    opcode = 0xFF;
    i = FAR == 1 ? 3 : 2;
    break;
  case kJMP:
    opcode = 0xFF;
    i = FAR == 1 ? 5 : 4;
    break;
  case kPUSH:
  case kPOP:
    if (align == 2) {
      err(0);  // the stack holds words
      return;
    }
    opcode = i2 == kPUSH ? 0xFF : 0x8F;
    i = i2 == kPUSH ? 6 : 0;
    break;
  default: {
    size_t k = 0;
    while (k < std::size(tbl4) && tbl4[k] != i2) ++k;
    if (k == std::size(tbl4)) {
      err(0);  // jumps, returns, INT and the adjustments take no memory operand
      return;
    }
    // Nothing in "INC [BX]" says whether a byte or a word is meant.
    if (align != 2 && align != 5) {
      err(5);
      return;
    }
    opcode = align == 2 ? tbl3[k] : tbl6[k];
    i = tbl5[k];
    break;
  }
  }
  const Memory m = live_memory();
  if (m.empty()) {
    err(0);
    return;
  }
  Fputc(opcode);
  memory_bytes(uint8_t(i), m);
}

}  // namespace korven
