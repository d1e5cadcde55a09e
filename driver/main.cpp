#include <cstdio>
#include <new>

#include "assembler.h"

int main(int argc, char* argv[]) {
  try {
    korven::Assembler run;
    return run.main(argc, argv);
  } catch (const std::bad_alloc&) {
    // Only making the run itself can fail here: the run catches its own failures.
    std::fputs(korven::kBanner, stdout);
    std::fputs("KORVEN ERROR: Memory allocation error!\n", stdout);
    return 2;
  }
}
