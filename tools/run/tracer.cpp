#include "tracer.h"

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
  std::ifstream in(path);
  if (!in) {
    error = std::strerror(errno);
    return false;
  }
  // Entry lines are "AAAA  KIND  NAME"; the header lines never have that shape. Each entry is
  // listed twice, by address and by name; the first name at an address is the one shown.
  for (std::string line; std::getline(in, line);) {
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
  if (in.bad()) {
    error = "cannot be read";
    return false;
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
    const dis::Instruction in = dis::decode(bytes + at, size - at, uint16_t(ip + at));
    if (!text.empty()) text += ' ';
    text += in.text(names);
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
  const dis::Namer names = [this](uint16_t address) {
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
