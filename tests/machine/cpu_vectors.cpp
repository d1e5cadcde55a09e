// Every recorded vector of tests/cpu8086 on the processor: prints the failing ones and the
// counts, and fails unless all pass under the suite's flag masks.
#include <cstdio>

#include "machine/cpu_test.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: cpu_vectors DIR\n");
    return 2;
  }
  return korven::run_cpu_tests(argv[1], stdout);
}
