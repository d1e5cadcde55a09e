// The processor against the recorded behaviour of a real 8086: the public single-step vectors, a
// .json.gz file per opcode (or opcode and reg field), each vector one instruction with the
// registers and memory before and after it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace korven {

struct CpuTestCounts {
  uint64_t vectors = 0;
  uint64_t masked = 0;       // equal under the suite's flag masks (undefined flags left out)
  uint64_t bit_for_bit = 0;  // equal in all 16 flag bits too
  uint64_t files = 0;
};

// Runs every vector of every *.json.gz in `dir` (flag masks from `dir`/metadata.json or its
// parent's, where there is one) on a fresh 8086. Writes one line per vector that fails under the
// masks to `out` (at most `max_lines`; the counts go on), and returns the counts. `error` is set
// when the directory or a file cannot be read. With `list_inexact`, a vector that passes only
// under the masks gets a line too, starting with "~".
CpuTestCounts run_cpu_vectors(const std::string& dir, std::FILE* out, std::string& error,
                              uint64_t max_lines = UINT64_MAX, bool list_inexact = false);

// korven-run --cpu-test DIR: the failing vectors, then "N passed, M failed" (passed under the
// masks) and a line with the bit-for-bit count. Returns 0 when every vector passed, 1 when one
// failed, 2 when the directory could not be read.
int run_cpu_tests(const std::string& dir, std::FILE* out);

}  // namespace korven
