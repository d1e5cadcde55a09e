// The words the operand reader knows: the register tables, whose index is the register number
// the encoders put into the reg and rm fields, and the size and distance keywords that may stand
// before an operand. Everything that needs these words (the editors' highlighting included, by
// way of korven-words) reads them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// Register names are two capital letters, so a table indexed by the two letters gives the number
// of a two-byte token at once: each name its index in its list, any other token `none`.
class TwoLetterNames {
 public:
  template <size_t... N>
  constexpr TwoLetterNames(uint8_t none, const std::string_view (&... lists)[N]) : none_(none) {
    numbers_.fill(none);
    (add(lists), ...);
  }
  constexpr uint8_t operator()(std::string_view token) const {
    if (token.size() != 2) return none_;
    const uint8_t a = uint8_t(token[0]), b = uint8_t(token[1]);
    if (a < 'A' || a > 'Z' || b < 'A' || b > 'Z') return none_;
    return numbers_[index(a, b)];
  }

 private:
  static constexpr size_t index(uint8_t a, uint8_t b) {
    return size_t(a - 'A') * 26 + size_t(b - 'A');
  }
  template <size_t N>
  constexpr void add(const std::string_view (&names)[N]) {
    for (size_t k = 0; k < N; ++k)
      numbers_[index(uint8_t(names[k][0]), uint8_t(names[k][1]))] = uint8_t(k);
  }
  std::array<uint8_t, 26 * 26> numbers_{};
  uint8_t none_;
};

}  // namespace korven
