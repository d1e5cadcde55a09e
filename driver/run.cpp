// The program: arguments, files, the passes and the run summary.
#include <sys/stat.h>

#include <cinttypes>
#include <cstring>

#include "assembler.h"

namespace korven {

namespace {

const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

// True when both names lead to one file, so that opening the output would empty the source.
bool same_file(std::FILE* input, const char* output) {
  struct stat a, b;
  if (fstat(fileno(input), &a) != 0 || stat(output, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int Assembler::main(int argc, char* argv[]) {
  address = org;
  t = std::time(nullptr);
  std::setvbuf(diagnostics, nullptr, _IOFBF, 1 << 16);
  // The banner and the summary are written around the diagnostics; with both streams buffered,
  // each is flushed before the other writes, so the order holds when they go to one file.
  std::fputs("KORVEN v0.17 BETA 2\n", console);
  if (argc <= 2) {
    std::fputs(
        "usage: korven <input file> <output file> /[option]\n"
        "options: c - display copyright information\n"
        "         d - run in debug mode\n",
        console);
    return 0;
  }
  if (argc == 4) {
    if (std::strcmp(argv[3], "/d") == 0) {
      debug = 1;
    } else if (std::strcmp(argv[3], "/c") == 0) {
      std::fputs("Copyright (C) 2026 the KORVEN developers. All rights reserved.\n", console);
    }
  }
  std::FILE* input = std::fopen(argv[1], "rb");
  if (!input || !in.open_file(input)) {
    if (input) std::fclose(input);
    std::fputs("KORVEN ERROR: Cannot open input file!\n", console);
    return 1;
  }
  std::FILE* output = same_file(input, argv[2]) ? nullptr : std::fopen(argv[2], "wb");
  if (!output) {
    std::fclose(input);
    std::fputs("KORVEN ERROR: Cannot open output file!\n", console);
    return 1;
  }
  out.open(output);
  if (debug == 1) {
    std::FILE* db = std::fopen("debug.inf", "wt");
    if (!db) {
      std::fclose(input);
      out.close();
      std::fputs("KORVEN ERROR: Cannot open debug.inf!\n", console);
      return 1;
    }
    std::fclose(db);
  }
  int code = assemble();
  std::fclose(input);
  return code;
}

int Assembler::assemble() {
  address = org;
  std::fflush(console);
  parse();
  bool written = out.close();
  std::fflush(diagnostics);
  // One reading of the clock serves the figure and its suffix.
  long elapsed = long(int32_t(std::time(nullptr) - t));
  std::fprintf(console,
               "KORVEN took %ld second%s to assemble %" PRIu64 " line%s, finding %" PRIu64
               " error%s and %" PRIu64 " warning%s.\n",
               elapsed, elapsed == 1 ? "" : "s", line, plural(line), numerrors, plural(numerrors),
               numwarnings, plural(numwarnings));
  std::fprintf(console, "Size of executable (%s) is %" PRIu64 " byte%s.\n", ".COM", emitted,
               plural(emitted));
  if (!written) {
    std::fputs("KORVEN ERROR: Cannot write output file!\n", console);
    std::fflush(console);
    return 1;
  }
  std::fflush(console);
  return 0;
}

}  // namespace korven
