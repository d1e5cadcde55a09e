// The opcode tables of the one-operand encoder.
#pragma once

#include <cstdint>
#include <iterator>

#include "driver/mnemonics.h"

namespace korven {

// clang-format off
// Memory forms of the increment and unary group.  DEC   DIV  IDIV  IMUL   INC   MUL   NEG   NOT
inline constexpr uint16_t tbl4[] =                {  22,   23,   27,   28,   30,   81,   82,   85};
inline constexpr uint8_t tbl3[] =                 {0xFE, 0xF6, 0xF6, 0xF6, 0xFE, 0xF6, 0xF6, 0xF6};  // byte
inline constexpr uint8_t tbl6[] =                 {0xFF, 0xF7, 0xF7, 0xF7, 0xFF, 0xF7, 0xF7, 0xF7};  // word
inline constexpr uint8_t tbl5[] =                 {   1,    6,    7,    5,    0,    4,    3,    2};  // reg
// Register forms of the unary group.              DIV  IDIV  IMUL   MUL   NEG   NOT
inline constexpr uint16_t tbl1[] =                {  23,   27,   28,   81,   82,   85};
inline constexpr uint8_t tbl2[] =                 {   6,    7,    5,    4,    3,    2};

// Short jumps: JA to JZ (mnemonics 34 to 65), then the LOOP family (73 to 77) from kLoopJumps on.
inline constexpr uint8_t op_codes_1[] = {
  0x77, 0x73, 0x72, 0x76, 0x72, 0xE3, 0x74, 0x7F, 0x7D, 0x7C,  // JA JAE JB JBE JC JCXZ JE JG JGE JL
  0x7E, 0xEB, 0x76, 0x72, 0x73, 0x77, 0x73, 0x75, 0x7E, 0x7C,  // JLE JMP JNA JNAE JNB JNBE JNC JNE JNG JNGE
  0x7D, 0x7F, 0x71, 0x7B, 0x79, 0x75, 0x70, 0x7A, 0x7A, 0x7B,  // JNL JNLE JNO JNP JNS JNZ JO JP JPE JPO
  0x78, 0x74,                                                  // JS JZ
  0xE2, 0xE1, 0xE0, 0xE0, 0xE1,                                // LOOP LOOPE LOOPNE LOOPNZ LOOPZ
};

//                                    ES    CS    SS    DS
inline constexpr uint8_t seg_pushes[] = {0x06, 0x0E, 0x16, 0x1E};
inline constexpr uint8_t seg_pops[] =   {0x07,       0x17, 0x1F};  // CS cannot be popped
// clang-format on
inline constexpr unsigned kLoopJumps = 32;  // the entries of JA to JZ come first

// The near call, the short jumps and the loops: the statements whose bytes keep their length
// whatever address they go to.
inline constexpr bool near_transfer(uint16_t i) {
  return i == kCALL || (i >= kJA && i <= kJZ) || (i >= kLOOP && i <= kLOOPZ);
}
// A short jump reaches from 128 bytes before to 127 bytes after the next instruction.
inline constexpr bool short_reach(uint16_t target, uint16_t next) {
  return !((target > next && target - next > 127) || (target < next && next - target > 128));
}

// The entry of a segment register (ES 8, SS 10, DS 11) in seg_pops, which has none for CS (9).
inline constexpr unsigned seg_pop_entry(unsigned r) { return r == 8 ? 0 : r - 9; }
static_assert(std::size(tbl3) == std::size(tbl4) && std::size(tbl5) == std::size(tbl4));
static_assert(std::size(tbl6) == std::size(tbl4) && std::size(tbl2) == std::size(tbl1));
static_assert(std::size(op_codes_1) == kLoopJumps + 5);

}  // namespace korven
