// Two-operand statements: reading both operands, resolving names, choosing the family, and the
// forms with two registers or a register and a value.
#include <atomic>

#include "assembler.h"
#include "driver/mnemonics.h"
#include "encode/families.h"
#include "encode/modrm.h"

namespace korven {

void Assembler::two_operand(uint16_t index) {
  i2 = index;
  const int result = read_operands();
  if (result == 14) {
    ended = true;
    return;
  }
  // A name stands for its label's address as a value; pass 2 drops the statement when it is
  // missing, so only one error 6 is reported for it.
  if (named) {
    if (!resolve(str1, num)) return;
    nflag = 1;
    addressing = 0;
  }
  if (named2) {
    if (!resolve(str2, num2)) return;
    nflag2 = 1;
    addressing2 = 0;
  }
  // An operand the reader rejected describes nothing: encoding it would write stale values.
  if (result == 1) return;
  if (FAR != 0) {
    err(0);  // no two-operand instruction takes a far address
    return;
  }
  if (badpair || badpair2) return;  // reported by the bracket parser

  if (const int p = general_position[i2]; p >= 0) {
    if (addressing && addressing2) {
      err(0);
      return;
    }
    if (!addressing2 && nflag2) {
      err(0);  // a value cannot be a destination
      return;
    }
    if (p == kMov && !addressing && !addressing2 && segment_moves()) return;
    if (align == 0) align = 2;  // without a size keyword, a value stored to memory is a byte
    if (addressing || addressing2) {
      general_memory(p);
    } else {
      general_registers(p);
    }
    return;
  }
  if (const int q = shift_position[i2]; q >= 0) {
    shifts(q);
    return;
  }
  ports_and_addresses();
}

// The first operand is kept while the second is read. The size state, the FAR count and the
// register class go on into the second operand's reading.
void Assembler::keep_first_operand() {
  // r was written a moment ago on its own: read on its own as well, rather than in one load with
  // the field beside it, the value comes straight from the store.
  const uint16_t first = r;
  std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the compiler from joining them
  regs2 = regs;
  r1 = first;
  r3 = first;
  n2 = n;
  num2 = num;
  num2_from = num_from;
  addressing2 = addressing;
  nflag2 = nflag;
  aregs2 = aregs;
  forward2 = forward;
  badpair2 = badpair;
  named2 = named;
  r = r2;
  addressing = nflag = aregs = 0;
  forward = badpair = 0;
}

void Assembler::general_registers(int p) {
  if (nflag && r1 < 8 && p != kXchg) {
    if (regs2 == 2) {
      Fputc(op_codes_2_R16_W[p]);
      Fputc(modrm(3, tbl8[p], r1));
      Fputc(num & 0xFF);
      Fputc(num >> 8);
      return;
    }
    if (regs2 == 8) {
      if (num > 0xFF) warning(0);
      Fputc(uint8_t(op_codes_2_R16_W[p] - 1));
      Fputc(modrm(3, tbl8[p], r1));
      Fputc(num & 0xFF);
      return;
    }
  }
  if (!nflag && regs == regs2 && regs != 0 && r1 < 8 && r < 8) {
    opcode = uint8_t(op_codes_2_R16_R16[p] - (regs == 8 ? 1 : 0));
    if (p == kXchg && r == 0 && regs == 2) {
      Fputc(uint8_t(0x90 + r1));  // the one-byte exchange with AX
    } else if (p == kTest || p == kXchg) {
      Fputc(opcode);
      Fputc(modrm(3, r1, r));
    } else {
      Fputc(opcode);
      Fputc(modrm(3, r, r1));
    }
    return;
  }
  err(0);
}

}  // namespace korven
