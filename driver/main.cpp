#include "assembler.h"

int main(int argc, char* argv[]) {
  korven::Assembler run;
  return run.main(argc, argv);
}
