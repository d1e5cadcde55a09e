// The general family with a memory operand, and the addressing bytes every memory form shares.
#include "assembler.h"
#include "encode/families.h"
#include "encode/modrm.h"

namespace korven {

// The processor sign-extends an 8-bit displacement, so only displacements below 0x80 take one
// byte. [BP] has no form without a displacement (mod 0, rm 6 is a direct address) and takes a
// zero byte. A name whose definition is still ahead always takes two bytes, so that the statement
// has the same length in every pass.
void Assembler::memory_bytes(uint8_t reg, const Memory& m) {
  if (m.aregs == 0) {
    Fputc(modrm(0, reg, 6));
    Fputc(m.num & 0xFF);
    Fputc(m.num >> 8);
    return;
  }
  const unsigned rm = m.aregs == 1 ? 4 + m.r : unsigned(m.n);
  if (m.forward || (m.nflag && m.num >= 0x80)) {
    Fputc(modrm(2, reg, rm));
    Fputc(m.num & 0xFF);
    Fputc(m.num >> 8);
  } else if (m.nflag) {
    Fputc(modrm(1, reg, rm));
    Fputc(m.num & 0xFF);
  } else if (rm == 6) {
    Fputc(modrm(1, reg, rm));
    Fputc(0x00);
  } else {
    Fputc(modrm(0, reg, rm));
  }
}

void Assembler::general_memory(int p) {
  if (addressing2) {
    // Memory first. A register second decides the size itself, whatever the keywords say.
    if (nflag) {
      if (p == kXchg) {
        err(0);  // there is nothing to exchange a value with
        return;
      }
      if (align != 2 && align != 5) {
        err(5);  // BYTE or WORD without PTR: the size of the store is not known
        return;
      }
      const bool word = align == 5;
      Fputc(uint8_t(op_codes_2_R16_W[p] - (word ? 0 : 1)));
      const Memory m = saved_memory();
      if (m.empty()) {
        err(0);
        return;
      }
      memory_bytes(tbl8[p], m);
      if (!word && num > 0xFF) warning(0);
      Fputc(num & 0xFF);
      if (word) Fputc(num >> 8);
      return;
    }
    if (r >= 8) {
      // A segment register stored to memory: only MOV has the form.
      if (p != kMov || saved_memory().empty()) {
        err(0);
        return;
      }
      Fputc(0x8C);
      memory_bytes(uint8_t(r - 8), saved_memory());
      return;
    }
    Fputc(uint8_t(op_codes_2_R16_R16[p] - (regs == 8 ? 1 : 0)));
    if (saved_memory().empty()) {
      err(0);
      return;
    }
    memory_bytes(uint8_t(r), saved_memory());
    return;
  }

  // Register first, memory second.
  if (r1 >= 8) {
    if (p != kMov) {
      err(0);
      return;
    }
    if (r1 == 9) {
      err(3);  // nothing may be moved into CS
      return;
    }
    if (live_memory().empty()) {
      err(0);
      return;
    }
    Fputc(0x8E);
    memory_bytes(uint8_t(r1 - 8), live_memory());
    return;
  }
  if (p == kTest || p == kXchg) {
    opcode = uint8_t(op_codes_2_R16_R16[p] - (regs == 8 ? 1 : 0));
  } else {
    opcode = uint8_t(op_codes_2_R16_R16[p] + (regs == 8 ? 1 : 2));
  }
  Fputc(opcode);
  // The memory operand moves into the first operand's fields, and the live ones are cleared. The
  // clearing is the point: `num`, `n` and `r1` are never reset between statements, and the next
  // statements that read them without setting them must see 0 after this form. The segment form
  // above and LEA, LDS and LES read the live fields in place and leave them as they are, so this
  // exchange cannot be replaced by a call on live_memory().
  num2 = num;
  num2_from = num_from;
  r3 = r;
  n2 = n;
  nflag2 = nflag;
  aregs2 = aregs;
  forward2 = forward;
  r = r1;
  num = nflag = aregs = 0;
  num_from = From::kSet;
  n = 0;
  r1 = 0;
  if (saved_memory().empty()) {
    err(0);
    return;
  }
  memory_bytes(uint8_t(r), saved_memory());
}

}  // namespace korven
