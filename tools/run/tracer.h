// The debugging aids of korven-run: the registers in the layout of the DOS debugger's R command,
// the label names of a korven-list map, and a disassembler for the trace of executed
// instructions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dis/decoder.h"

namespace korven {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, sp = 0, bp = 0, si = 0, di = 0;
  uint16_t ds = 0, es = 0, ss = 0, cs = 0, ip = 0, flags = 0;
};

// "AX=0000  BX=0000 ... DI=0000" and "DS=1000 ... IP=0100   NV UP EI PL NZ NA PO NC": the two
// lines of the R command, without line ends.
std::string register_line(const Registers& r);
std::string segment_line(const Registers& r);

// The names of a korven-list map: its entry lines "AAAA  code  NAME" or "AAAA  data  NAME".
class SymbolMap {
 public:
  // False, with `error` set, when the file cannot be read.
  bool load(const std::string& path, std::string& error);
  const std::string* name_at(uint16_t address) const;
  std::optional<uint16_t> address_of(const std::string& name) const;  // any case
  bool empty() const { return names_.empty(); }

 private:
  std::map<uint16_t, std::string> names_;
  std::map<std::string, uint16_t> addresses_;
};

// One instruction disassembled in 16-bit mode.
struct Disassembly {
  std::string text;                // "MOV AH, 09", in KORVEN syntax where it has one
  size_t length = 1;               // at least 1
  std::optional<uint16_t> target;  // the offset a direct jump, call or loop goes to
};

// KORVEN syntax through the 8086 decoder, with a segment or repeat prefix and its instruction
// on one line.
class Disassembler {
 public:
  Disassembler();
  ~Disassembler();
  Disassembler(const Disassembler&) = delete;
  Disassembler& operator=(const Disassembler&) = delete;
  bool ready() const { return ready_; }
  Disassembly disassemble(const uint8_t* bytes, size_t size, uint16_t ip) const;
  // With names for the addresses the instruction names.
  Disassembly disassemble(const uint8_t* bytes, size_t size, uint16_t ip,
                          const dis::Namer* names) const;

 private:
  bool ready_ = false;
};

// Writes one line per executed instruction: the address, its bytes, the instruction and the
// registers after it. The line of an instruction is written when the next one begins, or when
// the run ends, so that it shows what the instruction did.
class Tracer {
 public:
  Tracer(std::FILE* out, const SymbolMap* map, uint16_t program_segment)
      : out_(out), map_(map), program_segment_(program_segment) {}
  void begin(uint16_t cs, uint16_t ip, const uint8_t* bytes, size_t size);
  void finish(const Registers& after);
  // "LOOP AGAIN", "MOV DX, MSG": the instruction with the map's names for the addresses it names.
  std::string describe(uint16_t cs, uint16_t ip, const uint8_t* bytes, size_t size) const;
  const Disassembler& disassembler() const { return disassembler_; }

 private:
  std::FILE* out_;
  const SymbolMap* map_;
  uint16_t program_segment_;
  Disassembler disassembler_;
  bool pending_ = false;
  std::string line_;
};

}  // namespace korven
