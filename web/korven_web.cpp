// The playground's assembler: the core behind a small C interface for JavaScript.
//
// One call assembles a whole source held in memory; its results (the image, the listing, the map
// and the diagnostics) stay in this module until the next call, and the page reads them through
// the accessors below. Sizes and pointers are plain numbers on the JavaScript side; every text is
// returned with its length, so a source with zero bytes in it is shown as it is.
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string_view>

#include "listing/listing.h"

namespace {

// The last run, read by the accessors; korven-list prints the same image, listing, map and
// diagnostic lines for the same source.
korven::ListingRun result;
// Why the last run has no result, in the words korven prints; empty when it has one. A run that
// runs out of memory shows nothing of itself: a part of an image is no image.
const char* failure = "";

// Lines and counts beyond four thousand million cannot come from a page; they are shown as the
// largest number a 32-bit accessor returns.
uint32_t clamp(uint64_t n) { return n > UINT32_MAX ? UINT32_MAX : uint32_t(n); }

const korven::ListedDiagnostic* diagnostic(uint32_t k) {
  return k < result.diagnostics.size() ? &result.diagnostics[k] : nullptr;
}

}  // namespace

extern "C" {

// Assembles `size` bytes of source; `name` (a zero-terminated file name) is the name the
// diagnostics' texts give it. Returns the number of errors; korven_failure() says whether the run
// had a result at all.
uint32_t korven_assemble(const char* name, const char* source, uint32_t size) {
  result = korven::ListingRun();  // the memory of the last run is free before this one starts
  failure = "";
  try {
    korven::ListingOptions options;
    options.source_name = name;
    result = korven::assemble_listing(std::string_view(source, size), options);
  } catch (const std::bad_alloc&) {
    failure = "Memory allocation error!";
  } catch (const std::length_error&) {
    failure = "Memory allocation error!";
  }
  return clamp(result.errors);
}

// Empty after a run with a result; else why there is none (the module's memory ran out).
const char* korven_failure() { return failure; }

const uint8_t* korven_image() { return result.image.data(); }
uint32_t korven_image_size() { return uint32_t(result.image.size()); }
const char* korven_listing() { return result.listing.data(); }
uint32_t korven_listing_size() { return uint32_t(result.listing.size()); }
const char* korven_map() { return result.map.data(); }
uint32_t korven_map_size() { return uint32_t(result.map.size()); }
uint32_t korven_errors() { return clamp(result.errors); }
uint32_t korven_warnings() { return clamp(result.warnings); }
uint32_t korven_lines() { return clamp(result.lines); }

uint32_t korven_diagnostic_count() { return uint32_t(result.diagnostics.size()); }
// The line of the statement the diagnostic belongs to; 0 for a number out of range.
uint32_t korven_diagnostic_line(uint32_t k) {
  return diagnostic(k) ? clamp(diagnostic(k)->line) : 0;
}
uint32_t korven_diagnostic_is_error(uint32_t k) { return diagnostic(k) && diagnostic(k)->error; }
const char* korven_diagnostic_message(uint32_t k) {
  return diagnostic(k) ? diagnostic(k)->message.c_str() : "";
}
const char* korven_diagnostic_text(uint32_t k) {
  return diagnostic(k) ? diagnostic(k)->text.c_str() : "";
}
// Where the token the diagnostic concerns begins: its byte offset in the source and its column
// (1 for the first byte of a line, in bytes), so the page can underline it; 0 for a number out of
// range.
uint32_t korven_diagnostic_offset(uint32_t k) {
  return diagnostic(k) ? clamp(diagnostic(k)->offset) : 0;
}
uint32_t korven_diagnostic_column(uint32_t k) {
  return diagnostic(k) ? clamp(diagnostic(k)->column) : 0;
}

}  // extern "C"
