#include "machine/cpu_test.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <vector>

#include "machine/cpu.h"

namespace korven {

namespace {

using nlohmann::json;

// The vectors expect every interrupt to go through the vector table, and every port to read FFh.
class VectorHost : public CpuHost {
 public:
  bool interrupt(Cpu&, uint8_t) override { return false; }
};

bool read_gzip(const std::string& path, std::string& text) {
  gzFile file = gzopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char buffer[1 << 16];
  int n;
  text.clear();
  while ((n = gzread(file, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
  bool ok = n == 0;
  gzclose(file);
  return ok;
}

struct RegName {
  const char* name;
  bool segment;
  int index;
};
constexpr RegName kRegNames[] = {
    {"ax", false, kAX}, {"cx", false, kCX}, {"dx", false, kDX}, {"bx", false, kBX},
    {"sp", false, kSP}, {"bp", false, kBP}, {"si", false, kSI}, {"di", false, kDI},
    {"es", true, kES},  {"cs", true, kCS},  {"ss", true, kSS},  {"ds", true, kDS},
};

// The flags that the suite's metadata says are defined after the instruction of file KEY
// ("D2" or "D2.4").
uint16_t flags_mask(const json& metadata, const std::string& key) {
  if (!metadata.is_object() || !metadata.contains("opcodes")) return 0xFFFF;
  const json& opcodes = metadata["opcodes"];
  std::string opcode = key.substr(0, key.find('.'));
  if (!opcodes.contains(opcode)) return 0xFFFF;
  const json* entry = &opcodes[opcode];
  if (key.find('.') != std::string::npos && entry->contains("reg")) {
    std::string reg = key.substr(key.find('.') + 1);
    if (!(*entry)["reg"].contains(reg)) return 0xFFFF;
    entry = &(*entry)["reg"][reg];
  }
  if (entry->contains("flags-mask")) return uint16_t((*entry)["flags-mask"].get<unsigned>());
  return 0xFFFF;
}

std::string hex(uint32_t v, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, unsigned(v));
  return text;
}

// The vectors of one file, counted into `counts`; the json library's exception for a file of
// another shape.
void run_file(Cpu& cpu, uint8_t* memory, const json& vectors, const std::string& key, uint16_t mask,
              std::FILE* out, uint64_t max_lines, bool list_inexact, uint64_t& lines,
              CpuTestCounts& counts) {
  ++counts.files;
  for (const json& v : vectors) {
    const json& initial = v.at("initial");
    const json& final_state = v.at("final");
    CpuState start;
    for (const RegName& r : kRegNames) {
      uint16_t value = initial.at("regs").value(r.name, uint16_t(0));
      (r.segment ? start.sregs : start.regs)[r.index] = value;
    }
    start.ip = initial.at("regs").value("ip", uint16_t(0));
    start.flags = initial.at("regs").value("flags", uint16_t(0xF002));
    cpu.set_state(start);
    for (const json& cell : initial.at("ram")) {
      memory[cell.at(0).get<uint32_t>() & (Cpu::kMemorySize - 1)] = cell.at(1).get<uint8_t>();
    }
    // A REP string instruction counts one step per element and comes back to its first
    // prefix until it is done: it is stepped to its end (CX was cut to 7 bits).
    bool repeats = false;
    for (const json& b : v.at("bytes")) {
      uint8_t byte = b.get<uint8_t>();
      if (byte == 0xF2 || byte == 0xF3) {
        repeats = true;
      } else if (byte != 0x26 && byte != 0x2E && byte != 0x36 && byte != 0x3E && byte != 0xF0 &&
                 byte != 0xF1) {
        repeats = repeats && ((byte >= 0xA4 && byte <= 0xA7) || (byte >= 0xAA && byte <= 0xAF));
        break;
      }
    }
    cpu.step();
    for (int i = 0;
         repeats && i < 0x10000 && cpu.ip() == start.ip && cpu.sreg(kCS) == start.sregs[kCS]; ++i) {
      cpu.step();
    }
    CpuState end = cpu.state();

    std::string problems;
    bool flags_exact = true;
    const json& fregs = final_state.at("regs");
    for (const RegName& r : kRegNames) {
      uint16_t expected = fregs.contains(r.name) ? fregs[r.name].get<uint16_t>()
                                                 : initial.at("regs").value(r.name, uint16_t(0));
      uint16_t got = (r.segment ? end.sregs : end.regs)[r.index];
      if (got != expected) {
        problems +=
            std::string(" ") + r.name + "=" + hex(got, 4) + " (want " + hex(expected, 4) + ")";
      }
    }
    uint16_t want_ip = fregs.contains("ip") ? fregs["ip"].get<uint16_t>() : start.ip;
    if (end.ip != want_ip) {
      problems += " ip=" + hex(end.ip, 4) + " (want " + hex(want_ip, 4) + ")";
    }
    uint16_t want_flags =
        fregs.contains("flags") ? fregs["flags"].get<uint16_t>() : uint16_t(start.flags);
    if ((end.flags & mask) != (want_flags & mask)) {
      problems += " flags=" + hex(end.flags, 4) + " (want " + hex(want_flags, 4) + ", mask " +
                  hex(mask, 4) + ")";
    } else if (end.flags != want_flags) {
      flags_exact = false;
      if (list_inexact && out != nullptr) {
        std::fprintf(out, "~%s #%d %s: flags=%04X (want %04X, mask %04X) from %04X\n", key.c_str(),
                     v.value("idx", -1), v.value("name", std::string("?")).c_str(), end.flags,
                     want_flags, mask, start.flags);
      }
    }
    for (const json& cell : final_state.at("ram")) {
      uint32_t at = cell.at(0).get<uint32_t>() & (Cpu::kMemorySize - 1);
      uint8_t want = cell.at(1).get<uint8_t>();
      if (memory[at] != want) {
        problems += " [" + hex(at, 5) + "]=" + hex(memory[at], 2) + " (want " + hex(want, 2) + ")";
      }
    }
    ++counts.vectors;
    if (problems.empty()) {
      ++counts.masked;
      if (flags_exact) ++counts.bit_for_bit;
    } else if (out != nullptr && lines < max_lines) {
      ++lines;
      std::fprintf(out, "%s #%d %s:%s\n", key.c_str(), v.value("idx", -1),
                   v.value("name", std::string("?")).c_str(), problems.c_str());
    }
    // Leave memory as it was found: the next vector states every byte it reads.
    for (const json& cell : initial.at("ram")) {
      memory[cell.at(0).get<uint32_t>() & (Cpu::kMemorySize - 1)] = 0;
    }
    for (const json& cell : final_state.at("ram")) {
      memory[cell.at(0).get<uint32_t>() & (Cpu::kMemorySize - 1)] = 0;
    }
  }
}

}  // namespace

CpuTestCounts run_cpu_vectors(const std::string& dir, std::FILE* out, std::string& error,
                              uint64_t max_lines, bool list_inexact) {
  namespace fs = std::filesystem;
  CpuTestCounts counts;
  std::error_code failure;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(dir, failure), end; !failure && it != end; it.increment(failure)) {
    std::string name = it->path().filename().string();
    if (name.size() > 8 && name.compare(name.size() - 8, 8, ".json.gz") == 0) {
      files.push_back(it->path());
    }
  }
  if (failure) {
    error = "cannot read " + dir + ": " + failure.message();
    return counts;
  }
  if (files.empty()) {
    error = "no *.json.gz files in " + dir;
    return counts;
  }
  std::sort(files.begin(), files.end());

  json metadata;
  for (fs::path candidate :
       {fs::path(dir) / "metadata.json", fs::path(dir) / ".." / "metadata.json"}) {
    std::FILE* f = std::fopen(candidate.string().c_str(), "rb");
    if (f == nullptr) continue;
    std::string text;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    metadata = json::parse(text, nullptr, false);
    if (metadata.is_discarded()) {
      error = "cannot parse " + candidate.string();
      return counts;
    }
    break;
  }

  VectorHost host;
  Cpu cpu(host);
  uint8_t* memory = cpu.memory();
  uint64_t lines = 0;
  std::string text;
  for (const fs::path& path : files) {
    if (!read_gzip(path.string(), text)) {
      error = "cannot read " + path.string();
      return counts;
    }
    json vectors = json::parse(text, nullptr, false);
    if (vectors.is_discarded() || !vectors.is_array()) {
      error = "cannot parse " + path.string();
      return counts;
    }
    std::string key = path.filename().string();
    key.resize(key.size() - 8);
    // A file of another shape (a value of the wrong type, a field missing) stops the run with
    // its name, whatever it holds.
    try {
      run_file(cpu, memory, vectors, key, flags_mask(metadata, key), out, max_lines, list_inexact,
               lines, counts);
    } catch (const json::exception& e) {
      error = path.string() + " is not a file of the suite's vectors: " + e.what();
      return counts;
    }
  }
  return counts;
}
int run_cpu_tests(const std::string& dir, std::FILE* out) {
  std::string error;
  CpuTestCounts counts = run_cpu_vectors(dir, out, error);
  if (!error.empty()) {
    std::fprintf(out, "korven-run: %s\n", error.c_str());
    return 2;
  }
  std::fprintf(out, "%llu vectors in %llu files; %llu bit for bit (undefined flags included)\n",
               static_cast<unsigned long long>(counts.vectors),
               static_cast<unsigned long long>(counts.files),
               static_cast<unsigned long long>(counts.bit_for_bit));
  std::fprintf(out, "%llu passed, %llu failed\n", static_cast<unsigned long long>(counts.masked),
               static_cast<unsigned long long>(counts.vectors - counts.masked));
  return counts.masked == counts.vectors ? 0 : 1;
}

}  // namespace korven
