// Assembles each source twice, once with every pass run and once with the statements of passes 2
// and 3 left out where an earlier pass stands in for them, and requires the same image,
// diagnostics, summary and final state of both. The image goes to a temporary regular file, as
// korven writes it, since only such a file lets pass 2 write the image.
//
//   both_ways [--skips] SOURCE...
//
// For each source it prints how many statements pass 2 ran and whether the last pass was left
// out; it fails on any difference, and with --skips also when pass 2 ran every statement or the
// last pass had to run whole.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "assembler.h"
#include "tests/support/kept_run.h"

namespace {

struct Outcome {
  int code = -1;
  bool skipped = false;
  size_t rerun = 0;     // statements of pass 3 run before it caught up with pass 2
  uint64_t pass_2 = 0;  // statements pass 2 ran
  korven::RunState state;
  std::string image, console, diagnostics;
};

bool assemble(const char* path, bool all_passes, Outcome& o) {
  std::FILE* source = std::fopen(path, "rb");
  auto a = std::make_unique<korven::Assembler>();
  a->all_passes = all_passes;
  if (!source || !a->in.open_file(source)) {
    std::fprintf(stderr, "both_ways: cannot read %s\n", path);
    return false;
  }
  korven::testing::KeptRun run = korven::testing::run_kept(*a, korven::testing::ImageIn::kFile);
  std::fclose(source);
  o.code = run.code;
  o.skipped = a->skipped;
  o.rerun = a->compared;
  o.pass_2 = a->pass_2_statements;
  o.state = *a;
  o.image = std::move(run.image);
  o.console = korven::testing::untimed(run.console);
  o.diagnostics = std::move(run.diagnostics);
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
                          : !(every.state == fast.state)          ? "the final state"
                          : every.skipped                         ? "all_passes was ignored"
                                                                  : nullptr;
    if (differs) {
      std::printf("FAIL %s: %s differs between the two ways of running\n", argv[k], differs);
      ++failed;
    } else {
      const bool left_out = fast.pass_2 < every.pass_2;
      std::printf("%s%s: %zu bytes, pass 2 ran %llu of %llu statements, ",
                  must_skip && !(left_out && fast.skipped) ? "FAIL " : "", argv[k],
                  fast.image.size(), (unsigned long long)fast.pass_2,
                  (unsigned long long)every.pass_2);
      if (fast.skipped) {
        std::printf("the last pass left out after %zu statements\n", fast.rerun);
      } else {
        std::printf("the last pass ran whole\n");
      }
      failed += must_skip && !(left_out && fast.skipped);
    }
  }
  return failed == 0 ? 0 : 1;
}
