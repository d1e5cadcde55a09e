// The words the operand reader knows: the register tables, whose index is the register number
// the encoders put into the reg and rm fields, and the size and distance keywords that may stand
// before an operand. Everything that needs these words (the editors' highlighting included, by
// way of korven-words) reads them from here.
#pragma once

#include <string_view>

namespace korven {

// clang-format off
//                                                 0     1     2     3     4     5     6     7     8     9    10    11
inline constexpr std::string_view wordregs[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI", "ES", "CS", "SS", "DS"};
inline constexpr std::string_view byteregs[] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
// clang-format on

// The size keywords BYTE, WORD and PTR and the distance keywords FAR and NEAR.
inline constexpr std::string_view kw_byte = "BYTE", kw_word = "WORD", kw_ptr = "PTR",
                                  kw_far = "FAR", kw_near = "NEAR";
inline constexpr std::string_view operand_keywords[] = {kw_byte, kw_word, kw_ptr, kw_far, kw_near};

}  // namespace korven
