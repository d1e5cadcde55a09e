// The playground's assembler: the core behind a small C interface for JavaScript.
//
// One call assembles a whole source held in memory; its results (the image, the listing, the map
// and the diagnostics) stay in this module until the next call, and the page reads them through
// the accessors below. Sizes and pointers are plain numbers on the JavaScript side; every text is
// returned with its length, so a source with zero bytes in it is shown as it is.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "assembler.h"

namespace {

struct Diagnostic {
  uint32_t line = 0;
  bool error = false;
  std::string message;
  std::string text;  // the whole line as the command-line tools print it
};

struct Result {
  std::vector<uint8_t> image;
  std::string listing, map;
  std::vector<Diagnostic> diagnostics;
  uint32_t errors = 0, warnings = 0, lines = 0;
};

Result result;

// Lines beyond four thousand million cannot come from a page; they are shown as the largest.
uint32_t clamp(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : uint32_t(n); }

Result assemble(std::string_view name, std::string_view source) {
  Result r;
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  char *image = nullptr, *console = nullptr, *diagnostics = nullptr;
  size_t image_size = 0, console_size = 0, diagnostics_size = 0;
  a->out.open(open_memstream(&image, &image_size));
  a->console = open_memstream(&console, &console_size);
  a->diagnostics = open_memstream(&diagnostics, &diagnostics_size);
  a->t = std::time(nullptr);
  a->assemble();  // closes the image stream
  std::fclose(a->console);
  std::fclose(a->diagnostics);
  r.image.assign(image, image + image_size);
  // "error:LINE:MESSAGE" and "warning:LINE:MESSAGE", one a line.
  std::string_view report(diagnostics, diagnostics_size);
  while (!report.empty()) {
    size_t end = report.find('\n');
    std::string_view text = report.substr(0, end);
    report.remove_prefix(end == std::string_view::npos ? report.size() : end + 1);
    Diagnostic d;
    d.error = text.substr(0, 6) == "error:";
    std::string_view rest = text.substr(d.error ? 6 : 8);
    size_t colon = rest.find(':');
    uint64_t line = 0;
    for (char c : rest.substr(0, colon)) line = line * 10 + uint64_t(c - '0');
    d.line = clamp(line);
    d.message = std::string(rest.substr(colon == std::string_view::npos ? rest.size() : colon + 1));
    d.text = std::string(name) + ":" + std::to_string(line) + ": " +
             (d.error ? "error: " : "warning: ") + d.message;
    r.diagnostics.push_back(std::move(d));
  }
  r.errors = clamp(a->numerrors);
  r.warnings = clamp(a->numwarnings);
  r.lines = clamp(a->line);
  std::free(image);
  std::free(console);
  std::free(diagnostics);
  return r;
}

const Diagnostic* diagnostic(uint32_t k) {
  return k < result.diagnostics.size() ? &result.diagnostics[k] : nullptr;
}

}  // namespace

extern "C" {

// Assembles `size` bytes of source; `name` (a zero-terminated file name) is the name the
// diagnostics' texts give it. Returns the number of errors.
uint32_t korven_assemble(const char* name, const char* source, uint32_t size) {
  result = Result();
  result = assemble(name, std::string_view(source, size));
  return result.errors;
}

const uint8_t* korven_image() { return result.image.data(); }
uint32_t korven_image_size() { return uint32_t(result.image.size()); }
const char* korven_listing() { return result.listing.data(); }
uint32_t korven_listing_size() { return uint32_t(result.listing.size()); }
const char* korven_map() { return result.map.data(); }
uint32_t korven_map_size() { return uint32_t(result.map.size()); }
uint32_t korven_errors() { return result.errors; }
uint32_t korven_warnings() { return result.warnings; }
uint32_t korven_lines() { return result.lines; }

uint32_t korven_diagnostic_count() { return uint32_t(result.diagnostics.size()); }
// The line of the statement the diagnostic belongs to; 0 for a number out of range.
uint32_t korven_diagnostic_line(uint32_t k) { return diagnostic(k) ? diagnostic(k)->line : 0; }
uint32_t korven_diagnostic_is_error(uint32_t k) { return diagnostic(k) && diagnostic(k)->error; }
const char* korven_diagnostic_message(uint32_t k) {
  return diagnostic(k) ? diagnostic(k)->message.c_str() : "";
}
const char* korven_diagnostic_text(uint32_t k) {
  return diagnostic(k) ? diagnostic(k)->text.c_str() : "";
}

}  // extern "C"
