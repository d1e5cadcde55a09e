#include "tracer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

namespace korven {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool is_hex_upper(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string register_line(const Registers& r) {
  char text[96];
  std::snprintf(text, sizeof text,
                "AX=%04X  BX=%04X  CX=%04X  DX=%04X  SP=%04X  BP=%04X  SI=%04X  DI=%04X", r.ax,
                r.bx, r.cx, r.dx, r.sp, r.bp, r.si, r.di);
  return text;
}

std::string segment_line(const Registers& r) {
  uint16_t f = r.flags;
  char text[96];
  std::snprintf(text, sizeof text,
                "DS=%04X  ES=%04X  SS=%04X  CS=%04X  IP=%04X   %s %s %s %s %s %s %s %s", r.ds, r.es,
                r.ss, r.cs, r.ip, f & 0x800 ? "OV" : "NV", f & 0x400 ? "DN" : "UP",
                f & 0x200 ? "EI" : "DI", f & 0x80 ? "NG" : "PL", f & 0x40 ? "ZR" : "NZ",
                f & 0x10 ? "AC" : "NA", f & 0x4 ? "PE" : "PO", f & 0x1 ? "CY" : "NC");
  return text;
}

bool SymbolMap::load(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  // No map of a .COM image comes near 64 MiB: a file larger than that is no map (a device that
  // never ends, say), and reading stops there.
  constexpr size_t kLargestMap = size_t(64) << 20;
  std::string text;
  char block[1 << 16];
  while (in.read(block, sizeof block) || in.gcount() > 0) {
    text.append(block, size_t(in.gcount()));
    if (text.size() > kLargestMap) {
      error = "is larger than 64 MiB, which no map of a .COM image is";
      return false;
    }
  }
  if (in.bad()) {
    error = "cannot be read";
    return false;
  }
  // Entry lines are "AAAA  KIND  NAME"; the header lines never have that shape. Each entry is
  // listed twice, by address and by name; the first name at an address is the one shown.
  for (size_t at = 0; at < text.size();) {
    size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() < 13 || line.compare(4, 2, "  ") != 0 || line.compare(10, 2, "  ") != 0)
      continue;
    std::string kind = line.substr(6, 4);
    if (kind != "code" && kind != "data") continue;
    bool hex = true;
    for (int k = 0; k < 4; ++k) hex = hex && is_hex_upper(line[k]);
    std::string name = line.substr(12);
    if (!hex || name.empty() || name.find(' ') != std::string::npos) continue;
    uint16_t address = uint16_t(std::stoul(line.substr(0, 4), nullptr, 16));
    names_.emplace(address, name);
    addresses_.emplace(upper(name), address);
  }
  return true;
}

const std::string* SymbolMap::name_at(uint16_t address) const {
  auto found = names_.find(address);
  return found == names_.end() ? nullptr : &found->second;
}

std::optional<uint16_t> SymbolMap::address_of(const std::string& name) const {
  auto found = addresses_.find(upper(name));
  if (found == addresses_.end()) return std::nullopt;
  return found->second;
}

namespace {

// korven-run's CPU is 386-class: what the 8086 reads as an alias or as POP CS, it reads as an
// instruction of the 80186 or later, and runs as such under --cpu 386 (otherwise it stops there
// and names it). The trace and that message show what the CPU reads: the shapes of these opcodes
// are those of 8086 opcodes, so the decoder reads their operands. False for any other opcode.
bool later_cpu_reading(const uint8_t* bytes, size_t size, uint16_t ip, dis::Instruction& out,
                       const dis::Namer* names, std::string& text) {
  const uint8_t op = bytes[0];
  auto simple = [&](const char* name, uint8_t length, bool prefix = false) {
    if (size < length) return false;
    out = dis::Instruction{};
    out.length = length;
    out.prefix = prefix;
    text = name;
    return true;
  };
  // The same ModRM shape as an 8086 opcode, then `extra` bytes of immediate.
  auto shaped = [&](uint8_t like, const char* name, size_t extra, bool replace_last) {
    uint8_t copy[16] = {};
    const size_t n = size < sizeof copy ? size : sizeof copy;
    std::copy(bytes, bytes + n, copy);
    copy[0] = like;
    dis::Instruction in = dis::decode(copy, n, ip);
    if (!in.complete || in.length + extra > n) return false;
    uint32_t value = 0;
    for (size_t k = 0; k < extra; ++k) value |= uint32_t(bytes[in.length + k]) << (8 * k);
    if (name != nullptr) in.mnemonic = name;
    if (replace_last && in.count == 2) in.count = 1;
    text = in.text(names);
    if (extra > 0) {
      text += ", ";
      text += dis::number(value);
    }
    in.length = uint8_t(in.length + extra);
    out = in;
    return true;
  };
  switch (op) {
  case 0x0F:
    if (size < 2) return false;
    out = dis::Instruction{};
    out.length = 2;
    text = "(0F ";
    text += dis::number(bytes[1]).substr(1);
    text += ')';
    return true;
  case 0x60:
    return simple("PUSHA", 1);
  case 0x61:
    return simple("POPA", 1);
  case 0x62:
    return shaped(0x8B, "BOUND", 0, false);
  case 0x63:
    return shaped(0x89, "ARPL", 0, false);
  case 0x64:
    return simple("FS:", 1, true);
  case 0x65:
    return simple("GS:", 1, true);
  case 0x66:
    return simple("(operand size)", 1, true);
  case 0x67:
    return simple("(address size)", 1, true);
  case 0x68:
    if (size < 3) return false;
    simple("PUSH", 3);
    text += ' ';
    text += dis::number(uint32_t(bytes[1] | bytes[2] << 8));
    return true;
  case 0x69:
    return shaped(0x8B, "IMUL", 2, false);
  case 0x6A:
    if (size < 2) return false;
    simple("PUSH", 2);
    text += ' ';
    text += dis::number(bytes[1]);
    return true;
  case 0x6B:
    return shaped(0x8B, "IMUL", 1, false);
  case 0x6C:
    return simple("INSB", 1);
  case 0x6D:
    return simple("INSW", 1);
  case 0x6E:
    return simple("OUTSB", 1);
  case 0x6F:
    return simple("OUTSW", 1);
  case 0xC0:
    return shaped(0xD0, nullptr, 1, true);
  case 0xC1:
    return shaped(0xD1, nullptr, 1, true);
  case 0xC8:
    if (size < 4) return false;
    simple("ENTER", 4);
    text += ' ';
    text += dis::number(uint32_t(bytes[1] | bytes[2] << 8));
    text += ", ";
    text += dis::number(bytes[3]);
    return true;
  case 0xC9:
    return simple("LEAVE", 1);
  default:
    return false;
  }
}

}  // namespace

Disassembler::Disassembler() { ready_ = true; }

Disassembler::~Disassembler() = default;

// A prefix is an instruction of its own to the decoder; the processor runs it with the
// instruction it stands before, so the trace shows them on one line ("REP MOVSB").
Disassembly Disassembler::disassemble(const uint8_t* bytes, size_t size, uint16_t ip,
                                      const dis::Namer* names) const {
  Disassembly result;
  result.text = "(bad)";
  if (size == 0) return result;
  std::string text;
  size_t at = 0;
  for (;;) {
    dis::Instruction in;
    std::string one;
    if (!later_cpu_reading(bytes + at, size - at, uint16_t(ip + at), in, names, one)) {
      in = dis::decode(bytes + at, size - at, uint16_t(ip + at));
      one = in.text(names);
    }
    if (!text.empty()) text += ' ';
    text += one;
    at += in.length;
    if (!in.prefix || at >= size || at >= 16) {
      if (!in.prefix && in.target) result.target = *in.target;
      break;
    }
  }
  result.text = text;
  result.length = at == 0 ? 1 : at;
  return result;
}

Disassembly Disassembler::disassemble(const uint8_t* bytes, size_t size, uint16_t ip) const {
  return disassemble(bytes, size, ip, nullptr);
}

std::string Tracer::describe(uint16_t cs, uint16_t ip, const uint8_t* bytes, size_t size) const {
  if (map_ == nullptr || cs != program_segment_)
    return disassembler_.disassemble(bytes, size, ip).text;
  // The map's names for the addresses the instruction names: MOV DX, MSG and LOOP AGAIN.
  const dis::Namer names = [this](uint16_t address, bool) {
    const std::string* name = map_->name_at(address);
    return name != nullptr ? *name : std::string();
  };
  return disassembler_.disassemble(bytes, size, ip, &names).text;
}

void Tracer::begin(uint16_t cs, uint16_t ip, const uint8_t* bytes, size_t size) {
  if (map_ != nullptr && cs == program_segment_) {
    if (const std::string* name = map_->name_at(ip)) std::fprintf(out_, "%s:\n", name->c_str());
  }
  Disassembly d = disassembler_.disassemble(bytes, size, ip);
  char head[16];
  std::snprintf(head, sizeof head, "%04X:%04X ", cs, ip);
  std::string hex;
  for (size_t k = 0; k < d.length && k < size; ++k) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", bytes[k]);
    hex += two;
  }
  if (hex.size() < 14) hex.resize(14, ' ');
  std::string text = describe(cs, ip, bytes, size);
  if (text.size() < 32) text.resize(32, ' ');
  line_ = head + hex + "  " + text + "  ";
  pending_ = true;
}

void Tracer::finish(const Registers& after) {
  if (!pending_) return;
  pending_ = false;
  std::fprintf(out_, "%s%s  %s\n", line_.c_str(), register_line(after).c_str(),
               segment_line(after).c_str());
}

}  // namespace korven
