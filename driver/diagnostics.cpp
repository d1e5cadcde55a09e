// Numbered diagnostics. Only pass 2 prints and counts them, so each is reported once per run.
#include "driver/diagnostics.h"

#include <cinttypes>
#include <iterator>

#include "assembler.h"

namespace korven {

// A statement that reports anything in pass 1 runs again in pass 2, which prints it.
void Assembler::err(uint8_t number) {
  noted |= pass == 1;
  if (pass != 2 || number >= std::size(err_table)) return;
  std::fprintf(diagnostics, "error:%" PRIu64 ":%s\n", line, err_table[number]);
  ++numerrors;
  if (observer) observer->diagnostic(now(), true, number, err_table[number]);
}

void Assembler::warning(uint8_t number) {
  noted |= pass == 1;
  if (pass != 2 || number >= std::size(warning_table)) return;
  std::fprintf(diagnostics, "warning:%" PRIu64 ":%s\n", line, warning_table[number]);
  ++numwarnings;
  if (observer) observer->diagnostic(now(), false, number, warning_table[number]);
}

}  // namespace korven
