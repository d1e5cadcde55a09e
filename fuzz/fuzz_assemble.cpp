// Assembles each input in-process on a fresh Assembler and checks what must hold for every source,
// whatever its bytes: the run ends, the sanitizers stay quiet, the image is what the last pass
// emitted, and the summary tells the truth about the run.
//
// Every input is assembled twice: once with every pass run, once with the last pass left out
// where pass 2's image may stand in for it. Both must give the same image, diagnostics, summary
// and final state. The image goes to a temporary file, the only kind of output that lets pass 2
// write it, and is compared from there, so that sources which reserve megabytes cost no memory;
// the summary and the diagnostics go to memory and are read back.
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "assembler.h"
#include "driver/diagnostics.h"
#include "tests/support/kept_run.h"

namespace {

// One run of the assembler on the input, with what it left behind.
struct Run {
  int code = -1;
  int image = -1;  // a descriptor of the image file, read from its start
  uint64_t image_size = 0;
  std::string summary, report;
  korven::RunState state;
  uint8_t pass = 0;
  bool ended = false, skipped = false;
  uint64_t numerrors = 0, numwarnings = 0;
  ~Run() {
    if (image >= 0) close(image);
  }
};

[[noreturn]] void violated(const char* what, const std::string& detail = "") {
  std::fprintf(stderr, "invariant violated: %s\n%s\n", what, detail.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& detail = "") {
  if (!ok) violated(what, detail);
}

const char* plural(uint64_t count) { return count == 1 ? "" : "s"; }

// One diagnostic line: "error:<line>:<message>" or "warning:<line>:<message>" with a message of the
// tables. Returns its line number, or 0 when the line is malformed.
uint64_t diagnostic_line(std::string_view text, bool& is_error) {
  std::string_view rest;
  if (text.substr(0, 6) == "error:") {
    is_error = true;
    rest = text.substr(6);
  } else if (text.substr(0, 8) == "warning:") {
    is_error = false;
    rest = text.substr(8);
  } else {
    return 0;
  }
  uint64_t number = 0;
  size_t k = 0;
  while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9')
    number = number * 10 + (rest[k++] - '0');
  if (k == 0 || k == rest.size() || rest[k] != ':') return 0;
  std::string_view message = rest.substr(k + 1);
  bool known = false;
  if (is_error) {
    for (unsigned e = 0; e < std::size(korven::err_table); ++e) {
      known = known || (e != korven::kUnreported && message == korven::err_table[e]);
    }
  } else {
    for (const char* w : korven::warning_table) known = known || message == w;
  }
  return known ? number : 0;
}

void assemble(const uint8_t* data, size_t size, bool all_passes, Run& run) {
  auto a = std::make_unique<korven::Assembler>();
  a->all_passes = all_passes;
  a->in.open_memory(data, size);
  korven::testing::KeptRun kept =
      korven::testing::run_kept(*a, korven::testing::ImageIn::kDescriptor);
  run.code = kept.code;
  run.image = kept.image_fd;
  run.summary = std::move(kept.console);
  run.report = std::move(kept.diagnostics);
  struct stat st;
  if (run.image < 0 || fstat(run.image, &st) != 0) violated("cannot read the image back");
  run.image_size = uint64_t(st.st_size);
  run.state = *a;
  run.pass = a->pass;
  run.ended = a->ended;
  run.skipped = a->skipped;
  run.numerrors = a->numerrors;
  run.numwarnings = a->numwarnings;
}

bool same_bytes(int a, int b, uint64_t size) {
  static char x[1 << 16], y[1 << 16];
  for (uint64_t at = 0; at < size;) {
    const size_t want = size - at < sizeof x ? size_t(size - at) : sizeof x;
    if (pread(a, x, want, off_t(at)) != ssize_t(want) ||
        pread(b, y, want, off_t(at)) != ssize_t(want))
      return false;
    if (std::memcmp(x, y, want) != 0) return false;
    at += want;
  }
  return true;
}

// The summary from the figure of seconds on, which two runs need not share.
std::string_view untimed(std::string_view summary) {
  size_t at = summary.find(" to assemble");
  return at == std::string_view::npos ? summary : summary.substr(at);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run every, fast;
  assemble(data, size, true, every);
  assemble(data, size, false, fast);
  check(!every.skipped, "with every pass asked for, none is left out");
  check(
      every.image_size == fast.image_size && same_bytes(every.image, fast.image, every.image_size),
      "leaving out the last pass leaves the image as it is");
  check(every.report == fast.report, "leaving out the last pass leaves the diagnostics as they are",
        every.report + "against\n" + fast.report);
  check(untimed(every.summary) == untimed(fast.summary),
        "leaving out the last pass leaves the summary as it is", every.summary + fast.summary);
  check(every.code == fast.code && every.pass == fast.pass && every.ended == fast.ended &&
            every.state == fast.state,
        "leaving out the last pass ends the run in the same state");

  const Run& run = fast;
  const int code = run.code;
  const std::string &summary = run.summary, &report = run.report;
  const uint64_t image_bytes = run.image_size;
  const korven::RunState& state = run.state;
  uint64_t line_feeds = 0;
  for (size_t k = 0; k < size; ++k) line_feeds += data[k] == '\n';
  const bool complete = !run.ended;

  check(code == 0, "a run whose streams never fail exits with 0");
  check(run.pass >= 1 && run.pass <= 3, "the pass stays within 1 to 3");
  check(complete == (run.pass == 3), "a run reaches pass 3 exactly when it is not cut short");
  // Every pass sees the same tokens and reads the same statements, so a source that ends inside
  // a statement is found out in the first pass.
  check(complete || run.pass == 1, "a source that ends inside a statement stops in pass 1");
  if (complete) {
    check(state.line == 1 + line_feeds, "the last pass counts every line feed once",
          std::to_string(state.line) + " against " + std::to_string(line_feeds) + " line feeds");
  } else {
    check(state.line >= 1 && state.line <= 1 + line_feeds,
          "the line number stays within the source");
  }

  // The location counter moves with every byte emitted since the last origin.
  check(state.address == uint16_t(state.org + state.emitted),
        "the address is the origin plus the bytes");
  // The earlier passes write nothing; the last one writes every byte it emits. ORG starts the
  // count again, so without one the count is the whole image.
  if (!complete) {
    check(image_bytes == 0, "a run cut short before the last pass writes no image");
  } else {
    check(image_bytes >= state.emitted, "the image holds the bytes counted since the last origin");
    bool may_have_origin = false;
    for (size_t k = 0; k + 2 < size && !may_have_origin; ++k) {
      may_have_origin =
          (data[k] | 0x20) == 'o' && (data[k + 1] | 0x20) == 'r' && (data[k + 2] | 0x20) == 'g';
    }
    if (!may_have_origin) {
      check(
          image_bytes == state.emitted, "without ORG the image is every byte of the last pass",
          std::to_string(image_bytes) + " written, " + std::to_string(state.emitted) + " counted");
    }
  }

  // The diagnostics: well formed, in source order, counted as the summary says.
  uint64_t errors = 0, warnings = 0, last = 0;
  for (size_t start = 0; start < report.size();) {
    size_t end = report.find('\n', start);
    check(end != std::string::npos, "every diagnostic ends with a line feed");
    bool is_error = false;
    uint64_t at = diagnostic_line(std::string_view(report).substr(start, end - start), is_error);
    check(at != 0, "a diagnostic is a known message with a line number",
          report.substr(start, end - start));
    check(at >= last, "diagnostics come in the order of their lines");
    check(at <= 1 + line_feeds, "a diagnostic names a line of the source");
    last = at;
    (is_error ? errors : warnings) += 1;
    start = end + 1;
  }
  check(errors == run.numerrors && warnings == run.numwarnings,
        "the counts are the diagnostics printed");

  // The two closing lines, with the figures printed as non-negative numbers.
  char expected[512];
  std::snprintf(expected, sizeof expected,
                " to assemble %" PRIu64 " line%s, finding %" PRIu64 " error%s and %" PRIu64
                " warning%s.\nSize of executable (.COM) is %" PRIu64 " byte%s.\n",
                state.line, plural(state.line), errors, plural(errors), warnings, plural(warnings),
                state.emitted, plural(state.emitted));
  const std::string_view head = "KORVEN took ";
  check(summary.compare(0, head.size(), head) == 0, "the summary comes first", summary);
  size_t k = head.size();
  while (k < summary.size() && summary[k] >= '0' && summary[k] <= '9') ++k;
  check(k > head.size(), "the time is a non-negative number", summary);
  std::string_view after = std::string_view(summary).substr(k);
  check(after.substr(0, 7) == " second", "the time is in seconds", summary);
  after.remove_prefix(7);
  if (!after.empty() && after[0] == 's') after.remove_prefix(1);
  check(after == expected, "the summary and size lines give the run's figures",
        summary + "expected ..." + expected);
  return 0;
}
