// A stream into memory for a run of the core inside a companion: the console, the diagnostics or
// the image of a run that must not touch a file. The bytes are freed with the stream.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace korven {

struct Memstream {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* file = open_memstream(&data, &size);
  Memstream() = default;
  Memstream(const Memstream&) = delete;
  Memstream& operator=(const Memstream&) = delete;
  ~Memstream() {
    if (file) std::fclose(file);
    std::free(data);
  }
};

}  // namespace korven
