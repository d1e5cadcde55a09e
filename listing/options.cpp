// The options of a listing run: which pitfall warnings are on, whether a warning fails the run,
// and how a file name is shown in what the run writes.
#include <algorithm>
#include <iterator>

#include "listing/listing.h"

namespace korven {

bool apply_warning_option(ListingOptions& options, std::string_view argument) {
  if (argument == "-Werror") {
    options.werror = true;
    return true;
  }
  if (argument == "-Wall" || argument == "-Wnone") {
    options.disabled.clear();
    if (argument == "-Wnone")
      options.disabled.insert(std::begin(kWarningNames), std::end(kWarningNames));
    return true;
  }
  if (argument.substr(0, 2) != "-W") return false;
  std::string_view name = argument.substr(2);
  const bool off = name.substr(0, 3) == "no-";
  if (off) name.remove_prefix(3);
  if (std::find(std::begin(kWarningNames), std::end(kWarningNames), name) ==
      std::end(kWarningNames)) {
    return false;
  }
  if (off) {
    options.disabled.emplace(name);
  } else {
    options.disabled.erase(std::string(name));
  }
  return true;
}

std::string escaped_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    const uint8_t b = uint8_t(c);
    if (b >= 0x20 && b != 0x7F && b != '\\') {
      out += c;
      continue;
    }
    out += '\\';
    switch (b) {
    case '\\':
      out += '\\';
      break;
    case '\a':
      out += 'a';
      break;
    case '\b':
      out += 'b';
      break;
    case '\t':
      out += 't';
      break;
    case '\n':
      out += 'n';
      break;
    case '\v':
      out += 'v';
      break;
    case '\f':
      out += 'f';
      break;
    case '\r':
      out += 'r';
      break;
    default:  // three octal digits
      out += char('0' + (b >> 6));
      out += char('0' + ((b >> 3) & 7));
      out += char('0' + (b & 7));
    }
  }
  return out;
}

int exit_status(const ListingSummary& run, const ListingOptions& options) {
  return run.errors != 0 || (options.werror && run.warnings != 0) ? 1 : 0;
}

}  // namespace korven
