// What an 8086 executes and what it does not. The emulated CPU is of a later generation and runs
// the instructions that the 80186, 80286 and 80386 added as if they were valid; this check, made
// before each instruction, tells them apart so that a program meant for an 8086 fails where an
// 8086 would not run it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korven {

// Null when the bytes begin an instruction of the 8086 (prefixes included), otherwise the name of
// what a later processor added, e.g. "PUSHA (80186)". `size` is the number of bytes readable.
const char* later_cpu_instruction(const uint8_t* bytes, size_t size);

// The number of 8086 prefix bytes (segment overrides, LOCK, REP) at the start of `bytes`.
size_t prefix_length(const uint8_t* bytes, size_t size);

// The length of a divide or AAM instruction at `bytes`, prefixes included: an 8086 returns from
// a divide error to the instruction after it, a later CPU to the divide itself.
size_t divide_length(const uint8_t* bytes, size_t size);

}  // namespace korven
