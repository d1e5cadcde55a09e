// Shifts and rotates of a general register, by 1 or by CL.
#include "assembler.h"
#include "encode/families.h"
#include "encode/modrm.h"

namespace korven {

// The opcode and ModRM byte are written before the count is looked at, so a wrong count still
// takes its two bytes in every pass.
void Assembler::shifts(int q) {
  if (nflag2 || addressing2 || r1 >= 8) {
    err(0);  // only a general register can be shifted here
    return;
  }
  const bool word = regs2 == 2;
  if (!nflag) {
    Fputc(word ? 0xD3 : 0xD2);
    Fputc(modrm(3, tbl9[q], r1));
    if (!(regs == 8 && r == 1 && !addressing)) err(0);  // the count register is CL
    return;
  }
  Fputc(word ? 0xD1 : 0xD0);
  Fputc(modrm(3, tbl9[q], r1));
  if (num != 1 || addressing) err(0);  // the 8086 shifts by no other immediate count
}

}  // namespace korven
