// The program: arguments, files, the passes and the run summary.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstring>
#include <new>
#include <stdexcept>

#include "assembler.h"

namespace korven {

namespace {

const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name leads to the file already open, also through links, so that opening the name
// for writing would empty that file.
bool same_file(const struct stat& open, const char* name) {
  struct stat st;
  return stat(name, &st) == 0 && same_file(open, st);
}

bool same_file(const char* a, const char* b) {
  struct stat st;
  return stat(a, &st) == 0 && same_file(st, b);
}

// Removes the image of a run that stopped part way, so that an empty or short file is never taken
// for a good one. Only the regular file that was opened, named directly, goes: a device, a pipe or
// a link named as the output stays.
void discard(const char* name, const struct stat& opened) {
  struct stat st;
  if (S_ISREG(opened.st_mode) && lstat(name, &st) == 0 && S_ISREG(st.st_mode) &&
      same_file(opened, st)) {
    unlink(name);
  }
}

}  // namespace

int Assembler::main(int argc, char* argv[]) {
  address = org;
  t = std::time(nullptr);
  std::setvbuf(diagnostics, nullptr, _IOFBF, 1 << 16);
  // The banner and the summary are written around the diagnostics; with both streams buffered,
  // each is flushed before the other writes, so the order holds when they go to one file.
  std::fputs(kBanner, console);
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
  const char* const output_name = argv[2];
  const char* const debug_name = "debug.inf";
  std::FILE* input = std::fopen(argv[1], "rb");
  std::FILE* output = nullptr;
  struct stat source {
  }, image{};
  auto stop = [&](const char* message, int code) {
    if (input) std::fclose(input);
    if (output) out.close();
    std::fprintf(console, "KORVEN ERROR: %s\n", message);
    return code;
  };
  try {
    if (!input || fstat(fileno(input), &source) != 0 || !in.open_file(input)) {
      return stop("Cannot open input file!", 1);
    }
    if (in.failed()) return stop("Cannot read input file!", 1);
    // Neither the output nor debug.inf may be the source, and debug.inf may not be the output:
    // each is refused before anything is opened for writing, so no file is emptied.
    if (same_file(source, output_name) || (debug == 1 && same_file(debug_name, output_name))) {
      return stop("Cannot open output file!", 1);
    }
    if (debug == 1 && same_file(source, debug_name)) return stop("Cannot open debug.inf!", 1);
    const bool existed = access(output_name, F_OK) == 0;
    output = std::fopen(output_name, "wb");
    if (!output) return stop("Cannot open output file!", 1);
    // What the output is decides how it is written and whether it may be removed: without it,
    // the run stops before anything is written.
    if (fstat(fileno(output), &image) != 0) {
      std::fclose(output);
      output = nullptr;
      if (!existed) unlink(output_name);
      return stop("Cannot open output file!", 1);
    }
    out.open(output);
    if (debug == 1) {
      // An output that did not exist and was created as debug.inf, through a link or a path.
      if (same_file(image, debug_name)) {
        out.close();
        output = nullptr;
        if (!existed) discard(output_name, image);
        return stop("Cannot open output file!", 1);
      }
      std::FILE* db = std::fopen(debug_name, "wt");
      if (!db) return stop("Cannot open debug.inf!", 1);
      std::fclose(db);
    }
    int code = assemble();
    if (incomplete) discard(output_name, image);
    std::fclose(input);
    return code;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Reading the source in needs memory before the passes; the passes catch their own failures.
  if (output) {
    out.close();
    output = nullptr;
    discard(output_name, image);
  }
  return stop("Memory allocation error!", 2);
}

int Assembler::assemble() {
  address = org;
  std::fflush(console);
  const char* failure = nullptr;
  int code = 0;
  try {
    parse();
    if (in.failed()) failure = "Cannot read input file!", code = 1;
  } catch (const std::bad_alloc&) {
    failure = "Memory allocation error!", code = 2;
  } catch (const std::length_error&) {
    failure = "Memory allocation error!", code = 2;
  }
  bool written = out.close();
  std::fflush(diagnostics);
  if (!failure && observer) {
    observer->finished({pass, line, ended, skipped, numerrors, numwarnings, org, out.size()});
  }
  if (failure) {
    // The passes stopped part way: the image is incomplete and the counts are not the source's.
    incomplete = true;
    std::fprintf(console, "KORVEN ERROR: %s\n", failure);
    std::fflush(console);
    return code;
  }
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
