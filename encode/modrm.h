// The ModRM composition table that both encoders build their ModRM bytes from.
#pragma once

#include <array>
#include <cstdint>

namespace korven {

// Entry mod*64 + rm*8 + reg holds (mod << 6) | (reg << 3) | rm.
inline constexpr std::array<uint8_t, 256> table = [] {
  std::array<uint8_t, 256> t{};
  for (int mod = 0; mod < 4; ++mod)
    for (int rm = 0; rm < 8; ++rm)
      for (int reg = 0; reg < 8; ++reg)
        t[mod * 64 + rm * 8 + reg] = uint8_t(mod << 6 | reg << 3 | rm);
  return t;
}();
static_assert(table[1 * 64 + 0 * 8 + 1] == 0x48);  // mod 1, reg CX, rm BX+SI

// The fields are masked so that no caller can read outside the table.
inline uint8_t modrm(unsigned mod, unsigned reg, unsigned rm) {
  return table[(mod & 3) * 64 + (rm & 7) * 8 + (reg & 7)];
}

}  // namespace korven
