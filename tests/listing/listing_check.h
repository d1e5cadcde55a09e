// Reads a listing back the way a person reads it, and checks it against the image it came with:
// the bytes of its rows, in order and with the reservations expanded, must be the image; each
// row's address must follow on from the row before, except where an ORG stands between them; and
// every source line must appear once, in order, with its text.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "listing/listing.h"

namespace listing_check {

inline bool is_hex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return !s.empty();
}

inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(at, lf - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    at = lf + 1;
  }
  return out;
}

inline bool mentions_org(std::string_view line) {
  for (size_t k = 0; k + 3 <= line.size(); ++k) {
    if ((line[k] | 0x20) == 'o' && (line[k + 1] | 0x20) == 'r' && (line[k + 2] | 0x20) == 'g') {
      return true;
    }
  }
  return false;
}

// An empty string when the listing is consistent, else the first problem found.
inline std::string check(std::string_view source, const korven::ListingRun& run) {
  const std::vector<std::string_view> source_lines = lines_of(source);
  // orgs[l]: how many of the first l lines mention ORG.
  std::vector<size_t> orgs(source_lines.size() + 1, 0);
  for (size_t l = 0; l < source_lines.size(); ++l) {
    orgs[l + 1] = orgs[l] + (mentions_org(source_lines[l]) ? 1 : 0);
  }
  std::string bytes;
  uint64_t expected_line = 1, previous_line = 0;
  bool have_previous = false;
  unsigned next_address = 0x100;
  size_t at = 0;
  std::string_view rest = run.listing;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) return "the listing does not end with a line feed";
    std::string_view row = rest.substr(0, lf);
    rest.remove_prefix(lf + 1);
    ++at;
    if (row.empty()) break;  // the summary follows
    if (row.substr(0, 8) == "******  ") continue;
    if (row.size() < 6) return "row " + std::to_string(at) + " is too short";
    const uint64_t number = std::strtoull(std::string(row.substr(0, 6)).c_str(), nullptr, 10);
    if (number == 0 || number > source_lines.size()) {
      return "row " + std::to_string(at) + " has line " + std::to_string(number) + " of " +
             std::to_string(source_lines.size());
    }
    const bool continued = number + 1 == expected_line;
    if (number != expected_line && !continued) {
      return "row " + std::to_string(at) + " has line " + std::to_string(number) + ", expected " +
             std::to_string(expected_line);
    }
    std::string_view text = row.size() > 30 ? row.substr(30) : "";
    if (!continued && text != source_lines[number - 1]) {
      return "row " + std::to_string(at) + " does not show the text of line " +
             std::to_string(number);
    }
    if (!continued) ++expected_line;
    if (row.size() < 12 || row[6] != ' ' || !is_hex(row.substr(7, 4))) continue;  // no bytes
    const unsigned address =
        unsigned(std::strtoul(std::string(row.substr(7, 4)).c_str(), nullptr, 16));
    std::string_view field = row.substr(12, row.size() > 30 ? 18 : std::string_view::npos);
    while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
    std::string here;
    if (field.size() > 7 && field.substr(0, 7) == "00<rep " && field.back() == '>') {
      std::string_view count = field.substr(7, field.size() - 9);
      if (!is_hex(count) || field[field.size() - 2] != 'h')
        return "bad reservation: " + std::string(field);
      here.assign(std::strtoul(std::string(count).c_str(), nullptr, 16), '\0');
    } else {
      if (!field.empty() && field.back() == '-') field.remove_suffix(1);
      if (field.size() % 2 != 0 || field.size() > 16 || !is_hex(field)) {
        return "bad byte column in row " + std::to_string(at) + ": " + std::string(field);
      }
      for (size_t k = 0; k < field.size(); k += 2) {
        here += char(std::strtoul(std::string(field.substr(k, 2)).c_str(), nullptr, 16));
      }
    }
    // An ORG between the previous bytes and these (or on their own line) may move the address.
    // The first bytes stand at the origin, which the last ORG of the source sets.
    const bool org =
        have_previous ? orgs[number] > orgs[previous_line - 1] : orgs[source_lines.size()] > 0;
    if (!org && address != next_address) {
      return "row " + std::to_string(at) + " is at address " + std::to_string(address) +
             ", expected " + std::to_string(next_address);
    }
    next_address = unsigned(address + here.size()) & 0xFFFF;
    previous_line = number;
    have_previous = true;
    bytes += here;
  }
  if (expected_line != source_lines.size() + 1) return "the listing does not show every line";
  if (bytes != std::string(run.image.begin(), run.image.end())) {
    return "the bytes of the listing are not the image (" + std::to_string(bytes.size()) +
           " bytes listed, " + std::to_string(run.image.size()) + " in the image)";
  }
  return "";
}

}  // namespace listing_check
