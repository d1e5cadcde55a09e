// What an 8086 executes and what it does not. The emulated CPU is of a later generation and runs
// the instructions that the 80186, 80286 and 80386 added as if they were valid; this check, made
// before each instruction, tells them apart so that a program meant for an 8086 fails where an
// 8086 would not run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace korven {

// The opcode bytes by what they are: an 8086 prefix, or the first byte (after the prefixes) of
// an instruction that only a later CPU has. The table is what the check before each
// instruction reads; later_cpu_instruction() names what it finds.
struct OpcodeTable {
  bool prefix[256] = {};
  bool later[256] = {};
};

constexpr OpcodeTable make_opcode_table() {
  OpcodeTable table;
  for (int byte : {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}) table.prefix[byte] = true;
  for (int byte = 0x60; byte <= 0x6F; ++byte) table.later[byte] = true;
  for (int byte : {0x0F, 0xC0, 0xC1, 0xC8, 0xC9, 0xF1}) table.later[byte] = true;
  return table;
}

inline constexpr OpcodeTable kOpcodes = make_opcode_table();

// Null when the bytes begin an instruction of the 8086 (prefixes included), otherwise the name of
// what a later processor added, e.g. "PUSHA (80186)". `size` is the number of bytes readable.
const char* later_cpu_instruction(const uint8_t* bytes, size_t size);

// The number of 8086 prefix bytes (segment overrides, LOCK, REP) at the start of `bytes`.
size_t prefix_length(const uint8_t* bytes, size_t size);

// The length of a divide or AAM instruction at `bytes`, prefixes included: an 8086 returns from
// a divide error to the instruction after it, a later CPU to the divide itself.
size_t divide_length(const uint8_t* bytes, size_t size);

}  // namespace korven
