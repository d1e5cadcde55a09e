// The opcode tables of the two-operand encoder, indexed by the position of the mnemonic in its
// family.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korven {

// clang-format off
// The general family.                    ADC   ADD   AND   CMP   MOV    OR   SBB   SUB  TEST  XCHG   XOR
inline constexpr uint16_t tbl7[]               = {   6,    7,    8,   15,   78,   86,  110,  121,  122,  124,  126};
// register or memory <- register, word form; the byte form is one less
inline constexpr uint8_t op_codes_2_R16_R16[]  = {0x11, 0x01, 0x21, 0x39, 0x89, 0x09, 0x19, 0x29, 0x85, 0x87, 0x31};
// register or memory <- value, word form; XCHG has none
inline constexpr uint8_t op_codes_2_R16_W[]    = {0x81, 0x81, 0x81, 0x81, 0xC7, 0x81, 0x81, 0x81, 0xF7, 0x00, 0x81};
// the ModRM reg field of the value forms
inline constexpr uint8_t tbl8[]                = {   2,    0,    4,    7,    0,    1,    3,    5,    0,    0,    6};

// Shifts and rotates.                    RCL  RCR  ROL  ROR  SAL  SAR  SHL  SHR
inline constexpr uint16_t tbl10[]              = { 92,  93, 105, 106, 108, 109, 113, 114};  // mnemonic
inline constexpr uint8_t tbl9[]                = {  2,   3,   0,   1,   4,   7,   4,   5};  // reg field
// clang-format on
static_assert(std::size(op_codes_2_R16_R16) == std::size(tbl7));
static_assert(std::size(op_codes_2_R16_W) == std::size(tbl7));
static_assert(std::size(tbl8) == std::size(tbl7));
static_assert(std::size(tbl9) == std::size(tbl10));

// The position of each mnemonic in the general family and among the shifts, -1 for none, so
// that a statement finds its family with one look instead of a search.
template <size_t N>
constexpr std::array<int8_t, 127> positions(const uint16_t (&family)[N]) {
  std::array<int8_t, 127> t{};
  t.fill(-1);
  for (size_t p = 0; p < N; ++p) t[family[p]] = int8_t(p);
  return t;
}
inline constexpr std::array<int8_t, 127> general_position = positions(tbl7);
inline constexpr std::array<int8_t, 127> shift_position = positions(tbl10);

// Positions in the general family that have rules of their own.
enum Family { kMov = 4, kTest = 8, kXchg = 9 };

}  // namespace korven
