#include "cpu8086.h"

namespace korven {
namespace {

bool is_8086_prefix(uint8_t byte) { return kOpcodes.prefix[byte]; }

}  // namespace

size_t prefix_length(const uint8_t* bytes, size_t size) {
  size_t k = 0;
  while (k < size && is_8086_prefix(bytes[k])) ++k;
  return k;
}

const char* later_cpu_instruction(const uint8_t* bytes, size_t size) {
  size_t k = prefix_length(bytes, size);
  if (k >= size) return nullptr;
  switch (bytes[k]) {
  case 0x0F:
    return "0Fh-prefixed instruction (80286 and later)";
  case 0x60:
    return "PUSHA (80186)";
  case 0x61:
    return "POPA (80186)";
  case 0x62:
    return "BOUND (80186)";
  case 0x63:
    return "ARPL (80286)";
  case 0x64:
    return "FS segment prefix (80386)";
  case 0x65:
    return "GS segment prefix (80386)";
  case 0x66:
    return "operand-size prefix 66h (80386)";
  case 0x67:
    return "address-size prefix 67h (80386)";
  case 0x68:
  case 0x6A:
    return "PUSH of an immediate (80186)";
  case 0x69:
  case 0x6B:
    return "IMUL with an immediate (80186)";
  case 0x6C:
  case 0x6D:
    return "INS (80186)";
  case 0x6E:
  case 0x6F:
    return "OUTS (80186)";
  case 0xC0:
  case 0xC1:
    return "shift or rotate by an immediate count (80186)";
  case 0xC8:
    return "ENTER (80186)";
  case 0xC9:
    return "LEAVE (80186)";
  case 0xF1:
    return "INT1 (80386)";
  default:
    return nullptr;
  }
}

size_t divide_length(const uint8_t* bytes, size_t size) {
  size_t k = prefix_length(bytes, size);
  if (k + 1 >= size) return size;
  if (bytes[k] == 0xD4) return k + 2;  // AAM with its base
  uint8_t modrm = bytes[k + 1];
  size_t mod = modrm >> 6, rm = modrm & 7;
  size_t displacement = mod == 1 ? 1 : mod == 2 ? 2 : (mod == 0 && rm == 6) ? 2 : 0;
  return k + 2 + displacement;
}

}  // namespace korven
