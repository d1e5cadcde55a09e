// A run of the core for the tests and fuzz targets, with everything it prints kept: the image,
// the console (banner and summary) and the diagnostics. The image goes to memory or to a
// temporary regular file; only a file lets pass 2 write the image and pass 3 be left out, as
// korven does with an output file.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "assembler.h"

namespace korven::testing {

struct KeptRun {
  int code = -1;
  std::string image, console, diagnostics;
  int image_fd = -1;  // ImageIn::kDescriptor: the image file, for the caller to read and close
};

// kDescriptor is a file as well, left unread, so that an image of megabytes costs no memory.
enum class ImageIn { kMemory, kFile, kDescriptor };

// The bytes of a file, from its start, whatever its offset.
inline std::string read_back(int fd) {
  std::string out;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0) return out;
    out.append(buf, size_t(got));
    at += got;
  }
}

// Assembles the source `a` has open, with the settings it has been given; `a` keeps the state
// the run ended in, for the caller to look at.
inline KeptRun run_kept(Assembler& a, ImageIn where = ImageIn::kMemory) {
  char *image = nullptr, *console = nullptr, *diagnostics = nullptr;
  size_t image_size = 0, console_size = 0, diagnostics_size = 0;
  const bool file = where != ImageIn::kMemory;
  std::FILE* image_stream = file ? std::tmpfile() : open_memstream(&image, &image_size);
  const int image_fd = file && image_stream ? dup(fileno(image_stream)) : -1;
  a.console = open_memstream(&console, &console_size);
  a.diagnostics = open_memstream(&diagnostics, &diagnostics_size);
  if (!image_stream || !a.console || !a.diagnostics || (file && image_fd < 0)) {
    std::fputs("cannot open the streams of a run\n", stderr);
    std::abort();
  }
  a.out.open(image_stream);
  a.t = std::time(nullptr);
  KeptRun run;
  run.code = a.assemble();  // closes the image stream
  std::fclose(a.console);
  std::fclose(a.diagnostics);
  a.console = a.diagnostics = nullptr;
  run.console.assign(console, console_size);
  run.diagnostics.assign(diagnostics, diagnostics_size);
  std::free(console);
  std::free(diagnostics);
  if (where == ImageIn::kDescriptor) {
    run.image_fd = image_fd;
  } else if (file) {
    run.image = read_back(image_fd);
    close(image_fd);
  } else {
    run.image.assign(image, image_size);
    std::free(image);
  }
  return run;
}

// The summary without the seconds it took, which two runs need not share.
inline std::string untimed(const std::string& console) {
  const size_t at = console.find("KORVEN took ");
  const size_t end = console.find(" to assemble", at);
  if (at == std::string::npos || end == std::string::npos) return console;
  return console.substr(0, at) + console.substr(end);
}

}  // namespace korven::testing
