// Assembles each input in-process on a fresh Assembler and checks what must hold for every source,
// whatever its bytes: the run ends, the sanitizers stay quiet, the image is what the last pass
// emitted, and the summary tells the truth about the run.
//
// The image goes to a stream that only counts its bytes, so that sources which reserve megabytes
// cost no memory; the summary and the diagnostics go to memory and are read back.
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

namespace {

struct Counter {
  uint64_t bytes = 0;
};

ssize_t count_write(void* cookie, const char*, size_t size) {
  static_cast<Counter*>(cookie)->bytes += size;
  return ssize_t(size);
}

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(data, size);

  Counter image;
  cookie_io_functions_t io{};
  io.write = count_write;
  std::FILE* image_stream = fopencookie(&image, "w", io);
  char *console = nullptr, *diagnostics = nullptr;
  size_t console_size = 0, diagnostics_size = 0;
  a->out.open(image_stream);
  a->console = open_memstream(&console, &console_size);
  a->diagnostics = open_memstream(&diagnostics, &diagnostics_size);
  if (!image_stream || !a->console || !a->diagnostics) violated("cannot open the streams");
  a->t = std::time(nullptr);

  int code = a->assemble();  // closes the image stream
  std::fclose(a->console);
  std::fclose(a->diagnostics);
  std::string summary(console, console_size), report(diagnostics, diagnostics_size);
  std::free(console);
  std::free(diagnostics);

  uint64_t line_feeds = 0;
  for (size_t k = 0; k < size; ++k) line_feeds += data[k] == '\n';
  const bool complete = !a->ended;

  check(code == 0, "a run whose streams never fail exits with 0");
  check(a->pass >= 1 && a->pass <= 3, "the pass stays within 1 to 3");
  check(complete == (a->pass == 3), "a run reaches pass 3 exactly when it is not cut short");
  // Every pass sees the same tokens and reads the same statements, so a source that ends inside
  // a statement is found out in the first pass.
  check(complete || a->pass == 1, "a source that ends inside a statement stops in pass 1");
  if (complete) {
    check(a->line == 1 + line_feeds, "the last pass counts every line feed once",
          std::to_string(a->line) + " against " + std::to_string(line_feeds) + " line feeds");
  } else {
    check(a->line >= 1 && a->line <= 1 + line_feeds, "the line number stays within the source");
  }

  // The location counter moves with every byte emitted since the last origin.
  check(a->address == uint16_t(a->org + a->emitted), "the address is the origin plus the bytes");
  // The earlier passes write nothing; the last one writes every byte it emits. ORG starts the
  // count again, so without one the count is the whole image.
  if (!complete) {
    check(image.bytes == 0, "a run cut short before the last pass writes no image");
  } else {
    check(image.bytes >= a->emitted, "the image holds the bytes counted since the last origin");
    bool may_have_origin = false;
    for (size_t k = 0; k + 2 < size && !may_have_origin; ++k) {
      may_have_origin =
          (data[k] | 0x20) == 'o' && (data[k + 1] | 0x20) == 'r' && (data[k + 2] | 0x20) == 'g';
    }
    if (!may_have_origin) {
      check(image.bytes == a->emitted, "without ORG the image is every byte of the last pass",
            std::to_string(image.bytes) + " written, " + std::to_string(a->emitted) + " counted");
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
  check(errors == a->numerrors && warnings == a->numwarnings,
        "the counts are the diagnostics printed");

  // The two closing lines, with the figures printed as non-negative numbers.
  char expected[512];
  std::snprintf(expected, sizeof expected,
                " to assemble %" PRIu64 " line%s, finding %" PRIu64 " error%s and %" PRIu64
                " warning%s.\nSize of executable (.COM) is %" PRIu64 " byte%s.\n",
                a->line, plural(a->line), errors, plural(errors), warnings, plural(warnings),
                a->emitted, plural(a->emitted));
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
