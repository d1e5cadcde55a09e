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

// Register names are two letters, so a table by the second letter and then the first gives the
// number of a two-byte token at once: each name its index in its list, any other token `none`.
// Each second letter that ends a name has a row of its own; row 0 is for the other bytes.
class TwoLetterNames {
 public:
  // Room for the second letters of the register tables (X, I, S, P, H and L), and two more; a
  // list with more would not compile.
  static constexpr size_t kRows = 9;

  template <size_t... N>
  constexpr TwoLetterNames(uint8_t none, const std::string_view (&... lists)[N]) : none_(none) {
    for (auto& numbers : numbers_) numbers.fill(none);
    (add(lists), ...);
  }
  constexpr uint8_t operator()(std::string_view token) const {
    if (token.size() != 2) return none_;
    return numbers_[rows_[uint8_t(token[1])]][uint8_t(token[0])];
  }
  // The row of the names that end with `second`, 0 for none; the number of the name with the
  // first letter `first` in a row, `none` in row 0.
  constexpr uint8_t row(uint8_t second) const { return rows_[second]; }
  constexpr uint8_t number(uint8_t row, uint8_t first) const { return numbers_[row][first]; }
  // The list a row's names come from, counted from 0; mixed() when two lists share a row.
  constexpr uint8_t list(uint8_t row) const { return lists_[row]; }
  constexpr bool mixed() const { return mixed_; }

 private:
  template <size_t N>
  constexpr void add(const std::string_view (&names)[N]) {
    for (size_t k = 0; k < N; ++k) {
      uint8_t& row = rows_[uint8_t(names[k][1])];
      if (row == 0) {
        row = ++used_;
        lists_[row] = adding_;
      }
      mixed_ |= lists_[row] != adding_;
      numbers_[row][uint8_t(names[k][0])] = uint8_t(k);
    }
    ++adding_;
  }
  std::array<uint8_t, 256> rows_{};
  std::array<std::array<uint8_t, 256>, kRows> numbers_{};
  std::array<uint8_t, kRows> lists_{};
  uint8_t used_ = 0, adding_ = 0;
  bool mixed_ = false;
  uint8_t none_;
};

}  // namespace korven
