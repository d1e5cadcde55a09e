// Assembles each source twice, once with every pass run and once with the last pass left out
// where pass 2's image may stand in for it, and requires the same image, diagnostics and summary
// of both. The image goes to a temporary regular file, as korven writes it, since only such a file
// lets pass 2 write the image.
//
//   both_ways [--skips] SOURCE...
//
// For each source it prints whether the last pass was left out; it fails on any difference, and
// with --skips also when the last pass had to run whole.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "assembler.h"

namespace {

struct Outcome {
  int code = -1;
  bool skipped = false;
  size_t rerun = 0;  // statements of pass 3 run before it caught up with pass 2
  std::string image, console, diagnostics;
};

std::string read_all(int fd) {
  std::string out;
  char buf[1 << 16];
  for (off_t at = 0;;) {
    ssize_t got = pread(fd, buf, sizeof buf, at);
    if (got <= 0) break;
    out.append(buf, size_t(got));
    at += got;
  }
  return out;
}

// The summary without the time it took, which two runs need not share.
std::string untimed(const std::string& console) {
  const std::string head = "KORVEN took ";
  size_t at = console.find(head);
  if (at == std::string::npos) return console;
  size_t end = console.find(" to assemble", at);
  return console.substr(0, at) + console.substr(end == std::string::npos ? at : end);
}

bool assemble(const char* path, bool all_passes, Outcome& o) {
  std::FILE* source = std::fopen(path, "rb");
  std::FILE* image = std::tmpfile();
  if (!source || !image) {
    std::fprintf(stderr, "both_ways: cannot open %s or a temporary file\n", path);
    return false;
  }
  const int keep = dup(fileno(image));
  auto a = std::make_unique<korven::Assembler>();
  a->all_passes = all_passes;
  char *console = nullptr, *diagnostics = nullptr;
  size_t console_size = 0, diagnostics_size = 0;
  a->console = open_memstream(&console, &console_size);
  a->diagnostics = open_memstream(&diagnostics, &diagnostics_size);
  if (keep < 0 || !a->in.open_file(source) || !a->console || !a->diagnostics) {
    std::fprintf(stderr, "both_ways: cannot read %s\n", path);
    return false;
  }
  a->out.open(image);
  a->t = std::time(nullptr);
  o.code = a->assemble();  // closes the image stream
  o.skipped = a->skipped;
  o.rerun = a->compared;
  std::fclose(a->console);
  std::fclose(a->diagnostics);
  std::fclose(source);
  o.console = untimed(std::string(console, console_size));
  o.diagnostics.assign(diagnostics, diagnostics_size);
  std::free(console);
  std::free(diagnostics);
  o.image = read_all(keep);
  close(keep);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  int first = 1;
  const bool must_skip = argc > 1 && std::strcmp(argv[1], "--skips") == 0;
  if (must_skip) ++first;
  if (argc <= first) {
    std::fprintf(stderr, "usage: both_ways [--skips] SOURCE...\n");
    return 2;
  }
  int failed = 0;
  for (int k = first; k < argc; ++k) {
    Outcome every, fast;
    if (!assemble(argv[k], true, every) || !assemble(argv[k], false, fast)) return 2;
    const char* differs = every.image != fast.image               ? "the image"
                          : every.diagnostics != fast.diagnostics ? "the diagnostics"
                          : every.console != fast.console         ? "the summary"
                          : every.code != fast.code               ? "the exit code"
                          : every.skipped                         ? "all_passes was ignored"
                                                                  : nullptr;
    if (differs) {
      std::printf("FAIL %s: %s differs between the two ways of running\n", argv[k], differs);
      ++failed;
    } else {
      if (fast.skipped) {
        std::printf("%s: %zu bytes, the last pass left out after %zu statements\n", argv[k],
                    fast.image.size(), fast.rerun);
      } else {
        std::printf("%s%s: %zu bytes, all three passes\n", must_skip ? "FAIL " : "", argv[k],
                    fast.image.size());
        failed += must_skip;
      }
    }
  }
  return failed == 0 ? 0 : 1;
}
