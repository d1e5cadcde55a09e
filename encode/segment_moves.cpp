// MOV between a segment register and a general word register.
#include "assembler.h"
#include "encode/modrm.h"

namespace korven {

// Returns true when the statement is settled here: a segment move written, or refused. Every
// other MOV goes on to the general register forms.
bool Assembler::segment_moves() {
  if (nflag) {
    // The 8086 loads a segment register only from a register or memory.
    if (regs2 == 2 && r3 >= 8 && r3 <= 11) {
      err(9);
      return true;
    }
    return false;
  }
  if (nflag2 || regs2 != 2) return false;
  if (r3 < 8) {
    if (r <= 7) return false;
    Fputc(0x8C);
    Fputc(modrm(3, r - 8, r3));
    return true;
  }
  // No move into CS, none between two segment registers, and none from a byte register.
  if (r3 == 9 || r > 7 || regs == 8) {
    err(3);
    return true;
  }
  Fputc(0x8E);
  Fputc(modrm(3, r3 - 8, r));
  return true;
}

}  // namespace korven
