// Listings, symbol maps and diagnostics an editor can jump to, over one run of the core.
//
// korven-list and the web playground both run the library, so the image, the listing, the map
// and every diagnostic line are the same in both, byte for byte. The core runs unchanged, with an
// observer that records what each statement did; the warnings about the language's pitfalls come
// from what the core reports and never change a byte of the image. The listing is written as the
// pass that writes the image runs, and the map from the label table once the run is over, so a
// run holds no more of the source or the image than the lines it is listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// The pitfall warnings, by the names -WNAME and -Wno-NAME take. All are on by default.
inline constexpr std::string_view kWarningNames[] = {
    "unknown-word",       // a word that is no mnemonic, label or directive: its statement is lost
    "extra-operand",      // tokens left over after a complete statement
    "comment-in-quotes",  // a ";" inside quoted text drops the rest of the line
    "not-hex",            // a number with a character that is no upper-case hexadecimal digit
    "unterminated",       // the source ends inside quoted text or inside a statement
    "redefined",          // a name defined twice: uses find one of the definitions only
    "moved-label",        // a name whose address is not where its bytes land
    "single-quote",       // a DB or DW value in single quotes: the quote itself is the byte
    "name-in-data",       // a DB or DW value that names a label: its first character is the byte
};

struct ListingOptions {
  std::string source_name;                      // the source as the diagnostics and the map name it
  std::set<std::string, std::less<>> disabled;  // pitfall warnings switched off
  bool werror = false;                          // -Werror: a warning fails the run
};

// Applies one of -Wall, -Wnone, -Werror, -WNAME and -Wno-NAME. False for any other argument,
// which is then left for the caller to refuse.
bool apply_warning_option(ListingOptions& options, std::string_view argument);

// A file name as a message shows it: a control byte (a line feed, say) or a backslash is written
// as a backslash escape, as GNU tools do, so that one diagnostic stays one line.
std::string escaped_name(std::string_view name);

struct ListedDiagnostic {
  uint64_t line;        // the line of the first token of the statement it belongs to
  bool error;           // an error, or a warning
  std::string message;  // the message, with " [-WNAME]" after a pitfall warning's
  std::string text;     // the whole line korven-list prints on standard error for it
  // The token it concerns: where it begins in the source, in bytes, and its column (1 for the
  // first byte of a line, counted in bytes) on the line it begins on.
  uint64_t offset = 0;
  uint64_t column = 0;
};

// A text being written: into a string, or into a file descriptor through a buffer. A write that
// fails is remembered; restart() drops everything written, to write the text again.
class TextOut {
 public:
  explicit TextOut(std::string* memory) : memory_(memory) {}
  explicit TextOut(int fd) : fd_(fd) {}
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;
  ~TextOut() { flush(); }

  // Room for n bytes at the end, which commit() then takes in; n must be at most half the buffer.
  // kRoom is enough for any row of the listing or the map without its source text or name.
  static constexpr size_t kRoom = 256;
  char* room(size_t n) {
    if (used_ + n > sizeof buffer_) flush();
    return buffer_ + used_;
  }
  void commit(char* end) { used_ = size_t(end - buffer_); }
  void put(char c) { *room(1) = c, ++used_; }
  void append(std::string_view text);
  void flush();
  void restart();
  bool failed() const { return failed_; }
  int error() const { return error_; }  // the errno of the write that failed

 private:
  std::string* memory_ = nullptr;
  int fd_ = -1;
  bool failed_ = false;
  int error_ = 0;
  size_t used_ = 0;
  char buffer_[1 << 16];
};

// Where the results of a run go; null for a result nobody asked for, which is then not made at
// all. The image stream is the core's output: a regular file lets pass 2 stand in for pass 3.
struct ListingFiles {
  std::FILE* image = nullptr;
  TextOut* listing = nullptr;
  TextOut* map = nullptr;
};

struct ListingSummary {
  std::vector<ListedDiagnostic> diagnostics;  // in the order of their lines
  uint64_t errors = 0, warnings = 0, lines = 0, image_bytes = 0;
  bool read_failed = false;   // the source could not be read to its end: nothing else holds
  bool image_failed = false;  // the image could not be written
  int image_error = 0;        // why: the errno of the write that failed
};

// Assembles the source read from `source` (opened for reading; not closed here). Throws
// std::bad_alloc when memory runs out.
ListingSummary assemble_listing(std::FILE* source, const ListingOptions& options,
                                const ListingFiles& files);

// The same for a source in memory, with every result kept in memory.
struct ListingRun : ListingSummary {
  std::vector<uint8_t> image;  // byte for byte what korven writes for the source
  std::string listing;
  std::string map;
};
ListingRun assemble_listing(std::string_view source, const ListingOptions& options);

// 0 for a run without errors, 1 for one with an error (or, under -Werror, a warning).
int exit_status(const ListingSummary& run, const ListingOptions& options);

}  // namespace korven
