// Listings, symbol maps and diagnostics an editor can jump to, over one run of the core.
//
// korven-list and the web playground both call assemble_listing, so the image, the listing, the
// map and every diagnostic line are the same in both, byte for byte. The core runs unchanged,
// with an observer that records what each statement did; the warnings about the language's
// pitfalls come from what the core reports and never change a byte of the image.
#pragma once

#include <cstdint>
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

struct ListedDiagnostic {
  uint64_t line;        // the line of the first token of the statement it belongs to
  bool error;           // an error, or a warning
  std::string message;  // the message, with " [-WNAME]" after a pitfall warning's
  std::string text;     // the whole line korven-list prints on standard error for it
};

struct ListingRun {
  std::vector<uint8_t> image;  // byte for byte what korven writes for the source
  std::string listing;
  std::string map;
  std::vector<ListedDiagnostic> diagnostics;  // in the order of their lines
  uint64_t errors = 0, warnings = 0, lines = 0;
};

// Throws std::bad_alloc when memory runs out.
ListingRun assemble_listing(std::string_view source, const ListingOptions& options);

// 0 for a run without errors, 1 for one with an error (or, under -Werror, a warning).
int exit_status(const ListingRun& run, const ListingOptions& options);

}  // namespace korven
