#include "tracer.h"

// The trace disassembles with Capstone where it is installed; the playground's build has no
// Capstone, and its machine reads instructions through the project's own decoder instead.
#if __has_include(<capstone/capstone.h>)
#include <capstone/capstone.h>
#define KORVEN_CAPSTONE 1
#else
#include "dis/decoder.h"
#endif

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

#ifdef KORVEN_CAPSTONE
Disassembler::Disassembler() {
  csh handle = 0;
  if (cs_open(CS_ARCH_X86, CS_MODE_16, &handle) != CS_ERR_OK) return;
  cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = handle;
  ready_ = true;
}

Disassembler::~Disassembler() {
  if (ready_) {
    csh handle = handle_;
    cs_close(&handle);
  }
}

Disassembly Disassembler::disassemble(const uint8_t* bytes, size_t size, uint16_t ip) const {
  Disassembly result;
  result.text = "(bad)";
  if (!ready_ || size == 0) return result;
  cs_insn* insn = nullptr;
  size_t count = cs_disasm(handle_, bytes, size, ip, 1, &insn);
  if (count == 0) return result;
  result.text = insn->mnemonic;
  if (insn->op_str[0] != '\0') result.text += std::string(" ") + insn->op_str;
  result.length = insn->size;
  const cs_detail* detail = insn->detail;
  bool transfer = false;
  for (uint8_t k = 0; detail != nullptr && k < detail->groups_count; ++k)
    transfer = transfer || detail->groups[k] == CS_GRP_JUMP || detail->groups[k] == CS_GRP_CALL ||
               detail->groups[k] == CS_GRP_BRANCH_RELATIVE;
  if (transfer && detail->x86.op_count == 1 && detail->x86.operands[0].type == X86_OP_IMM &&
      insn->bytes[0] != 0x9A && insn->bytes[0] != 0xEA)
    result.target = uint16_t(detail->x86.operands[0].imm);
  cs_free(insn, count);
  return result;
}

#else

Disassembler::Disassembler() : handle_(0) { ready_ = true; }

Disassembler::~Disassembler() { (void)handle_; }

Disassembly Disassembler::disassemble(const uint8_t* bytes, size_t size, uint16_t ip) const {
  Disassembly result;
  result.text = "(bad)";
  if (size == 0) return result;
  dis::Instruction in = dis::decode(bytes, size, ip);
  result.text = in.text();
  result.length = in.length > 0 ? in.length : 1;
  result.target = in.target;
  return result;
}

#endif

std::string Tracer::describe(uint16_t cs, uint16_t ip, const uint8_t* bytes, size_t size) const {
  Disassembly d = disassembler_.disassemble(bytes, size, ip);
  if (d.target && map_ != nullptr && cs == program_segment_) {
    if (const std::string* name = map_->name_at(*d.target)) d.text += " <" + *name + ">";
  }
  return d.text;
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
