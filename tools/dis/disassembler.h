// korven-dis: a .COM image back to KORVEN source that assembles to the same bytes.
//
// Code is found by following the control flow from the origin (and from the code labels of a
// map); the rest is data. An instruction becomes a KORVEN statement only where KORVEN's own
// encoding of that statement gives exactly its bytes: the source is assembled by the core, and
// any statement that comes out different is written as DB with a comment saying what an 8086
// reads there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korven {

// One entry of a korven-list map.
struct MapName {
  uint16_t address;
  std::string name;
  bool code;  // a code label; false: a DB or DW variable
};

// The entries of a korven-list map, "AAAA  code  NAME" or "AAAA  data  NAME", in their order.
std::vector<MapName> read_map(std::string_view text);

struct DisOptions {
  uint16_t origin = 0x100;
  bool linear = false;   // decode from the start to the end, with no flow analysis
  bool comments = true;  // the address and bytes of each statement as a comment
  std::vector<MapName> names;
};

struct DisResult {
  std::string source;
  size_t instructions = 0;  // written as instruction statements
  size_t as_data = 0;       // instructions written as DB: KORVEN has no statement for their bytes
  // Instructions the decoder took for KORVEN's own but the core assembled otherwise; 0 unless the
  // decoder's table is wrong.
  size_t demoted = 0;
  std::vector<std::string> corrected;  // those instructions, with their addresses
  bool verified = false;               // the core gave back the image from `source`
};

// Throws std::bad_alloc when memory runs out. `size` is at most 0xFF00.
DisResult disassemble(const uint8_t* image, size_t size, const DisOptions& options);

}  // namespace korven
