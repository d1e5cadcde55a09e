// The playground's machine: korven-run's DOS on its 8086, behind a small C interface for the
// page's worker (web/src/machine-worker.js).
//
// One program at a time: machine_load sets it up, machine_go runs it for a budget of
// instructions and says why it returned. What the program writes collects in a buffer that the
// worker empties after every call. In the debugger every instruction is run by itself, with the
// registers before it and the length of the processor's undo journal kept, so that Step back can
// put the registers and the memory back as they were.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "dis/decoder.h"
#include "dos_machine.h"
#include "machine/cpu.h"

namespace {

using korven::Console;
using korven::Cpu;
using korven::CpuState;

// The page's console. A redirected input (the box was filled) is the box's bytes and then the
// end of the file, as `korven-run < file` reads a file; a live one is the keys typed so far, and
// asks for more when they are used up.
class WebConsole : public Console {
 public:
  void reset(const uint8_t* bytes, size_t size, bool redirected) {
    keys_.assign(bytes, bytes + size);
    redirected_ = redirected;
    output_.clear();
  }
  void type(uint8_t key) { keys_.push_back(key); }
  int read() override {
    if (keys_.empty()) return redirected_ ? kEnd : kNotYet;
    uint8_t key = keys_.front();
    keys_.pop_front();
    return key;
  }
  bool ready() override { return !keys_.empty(); }
  bool write(int, const uint8_t* bytes, size_t size) override {
    output_.insert(output_.end(), bytes, bytes + size);
    return true;
  }
  bool redirected(int handle) const override { return handle == 0 && redirected_; }
  std::vector<uint8_t>& output() { return output_; }

 private:
  std::deque<uint8_t> keys_;
  bool redirected_ = false;
  std::vector<uint8_t> output_;
};

// The same limit as korven-run's: a program that never ends stops here, with its output kept.
constexpr uint64_t kLimit = 100000000;
// Step back reaches this far; the oldest half is dropped when the history is full.
constexpr size_t kHistory = 20000;

struct Before {
  CpuState state;
  size_t journal;     // the length of the undo journal before the instruction
  uint64_t executed;  // the count shown before it
};

// Why machine_go returned.
enum Answer : int { kPaused = 0, kWaiting = 1, kEnded = 2, kStopped = 3 };
enum How : int { kRun = 0, kContinue = 1, kStep = 2, kOver = 3, kTo = 4 };

WebConsole console;
std::unique_ptr<korven::DosMachine> machine;
std::string error;
korven::Outcome outcome;
bool ended = false;
std::deque<Before> history;
std::vector<uint8_t> breaks;  // a bit for each linear address
bool any_breaks = false;
bool resuming = false;  // the last instruction waits for a key: it is not new when it goes on
uint16_t registers_out[14];
std::string text;
uint64_t rewound = 0;                   // instructions taken back by Step back
std::map<uint16_t, std::string> names;  // the map's, for the disassembly

uint64_t shown_executed() { return machine->executed() - rewound; }

bool is_break(uint32_t linear) { return any_breaks && (breaks[linear >> 3] >> (linear & 7)) & 1; }

void trim_history() {
  if (history.size() < kHistory) return;
  Cpu& cpu = machine->cpu();
  size_t drop = history.size() / 2;
  size_t cut = history[drop].journal;
  auto& journal = cpu.journal();
  journal.erase(journal.begin(), journal.begin() + long(cut));
  history.erase(history.begin(), history.begin() + long(drop));
  for (Before& b : history) b.journal -= cut;
}

// One instruction, with what Step back needs to undo it.
korven::Outcome step_recorded() {
  Cpu& cpu = machine->cpu();
  if (!resuming) {
    trim_history();
    history.push_back({cpu.state(), cpu.journal().size(), shown_executed()});
  }
  korven::Outcome result = machine->run_for(1);
  resuming = result.ending == korven::Ending::kWaitingForInput;
  return result;
}

// The instruction at CS:IP, read as the processor reads it (up to six bytes, wrapping in the
// segment).
korven::dis::Instruction decode_at(const Cpu& cpu, uint16_t cs, uint16_t ip, uint8_t (&bytes)[6]) {
  for (uint16_t k = 0; k < 6; ++k) bytes[k] = cpu.read8(Cpu::linear(cs, uint16_t(ip + k)));
  return korven::dis::decode(bytes, sizeof bytes, ip);
}

// The address a Step over stops at: past a CALL, an INT, a LOOP or a string instruction with a
// REP, with the stack where it is now or above; -1 for any other instruction, which is stepped.
int64_t over_target(const Cpu& cpu) {
  uint16_t cs = cpu.sreg(korven::kCS), ip = cpu.ip();
  uint8_t bytes[6];
  uint16_t at = ip;
  bool repeated = false;
  korven::dis::Instruction in = decode_at(cpu, cs, at, bytes);
  // The prefixes in front of it are part of it: a REP makes a string instruction a loop.
  for (int k = 0; k < 4 && in.prefix; ++k) {
    repeated = repeated || bytes[0] == 0xF2 || bytes[0] == 0xF3;
    at = uint16_t(at + in.length);
    in = decode_at(cpu, cs, at, bytes);
  }
  uint8_t op = bytes[0];
  bool call = op == 0xE8 || op == 0x9A ||
              (op == 0xFF && ((bytes[1] >> 3) & 7) >= 2 && ((bytes[1] >> 3) & 7) <= 3);
  bool interrupt = op == 0xCC || op == 0xCD || op == 0xCE;
  bool loop = op >= 0xE0 && op <= 0xE2;
  bool string = (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
  if (!call && !interrupt && !loop && !(string && repeated)) return -1;
  return Cpu::linear(cs, uint16_t(at + in.length));
}

uint32_t here(const Cpu& cpu) { return Cpu::linear(cpu.sreg(korven::kCS), cpu.ip()); }

// Takes a run's ending: true when the run is over.
bool finished(const korven::Outcome& o) {
  if (o.ending == korven::Ending::kPaused || o.ending == korven::Ending::kWaitingForInput)
    return false;
  outcome = o;
  ended = true;
  return true;
}

int limit_reached() {
  korven::Outcome o;
  o.ending = korven::Ending::kInstructionLimit;
  Cpu& cpu = machine->cpu();
  char where[16];
  std::snprintf(where, sizeof where, "%04X:%04X", cpu.sreg(korven::kCS), cpu.ip());
  o.message = "instruction limit of " + std::to_string(kLimit) + " reached at " + where;
  finished(o);
  return kEnded;
}

}  // namespace

extern "C" {

// Loads the image with the standard input given (redirected) or typed (live). Returns "" or
// why the program cannot run, in korven-run's words.
const char* machine_load(const uint8_t* image, uint32_t size, const uint8_t* input,
                         uint32_t input_size, int redirected) {
  console.reset(input, input_size, redirected != 0);
  machine = std::make_unique<korven::DosMachine>(console);
  history.clear();
  rewound = 0;
  resuming = false;
  ended = false;
  outcome = korven::Outcome();
  breaks.assign(Cpu::kMemorySize / 8, 0);
  any_breaks = false;
  // Drive C: is an empty folder of the worker's own: a program may make files there, which
  // last as long as the run.
  korven::MachineOptions options;
#ifdef __EMSCRIPTEN__
  mkdir("/c", 0777);
  options.dir = "/c";
#else
  options.dir = ".";  // built natively, for its tests: they touch no files
#endif
  error.clear();
  if (!machine->load(std::vector<uint8_t>(image, image + size), "", options, error)) {
    machine.reset();
    return error.c_str();
  }
  machine->cpu().enable_journal(true);
  return "";
}

void machine_break(uint32_t linear) {
  linear &= Cpu::kMemorySize - 1;
  breaks[linear >> 3] = uint8_t(breaks[linear >> 3] | 1 << (linear & 7));
  any_breaks = true;
}

void machine_clear_breaks() {
  std::fill(breaks.begin(), breaks.end(), 0);
  any_breaks = false;
}

// Runs for at most `budget` instructions. `how` says where to stop: kRun and kContinue at a
// breakpoint (kContinue not at the one it starts on), kStep after one instruction, kOver after
// the instruction at CS:IP taken as one, kTo at `target` (a linear address) or a breakpoint.
int machine_go(int how, int32_t target, uint32_t budget) {
  if (!machine || ended) return kEnded;
  Cpu& cpu = machine->cpu();
  // A run without breakpoints needs no history: it runs at full speed.
  if (how == kRun && !any_breaks) {
    uint64_t left = kLimit - std::min(kLimit, machine->executed());
    if (left == 0) return limit_reached();
    korven::Outcome o = machine->run_for(std::min<uint64_t>(budget, left));
    if (finished(o)) return kEnded;
    return o.ending == korven::Ending::kWaitingForInput ? kWaiting : kPaused;
  }
  static int64_t over_at = -1;
  static uint16_t over_sp = 0;
  if (how == kOver && !resuming) {
    over_at = over_target(cpu);
    over_sp = cpu.reg(korven::kSP);
    if (over_at < 0) how = kStep;
  }
  for (uint32_t k = 0; k < budget; ++k) {
    if (machine->executed() >= kLimit) return limit_reached();
    bool first = k == 0 && !resuming;
    if (!first && is_break(here(cpu))) return kStopped;
    if (!first && how == kTo && int64_t(here(cpu)) == target) return kStopped;
    if (!first && how == kOver && over_at >= 0 && int64_t(here(cpu)) == over_at &&
        cpu.reg(korven::kSP) >= over_sp)
      return kStopped;
    korven::Outcome o = step_recorded();
    if (finished(o)) return kEnded;
    if (o.ending == korven::Ending::kWaitingForInput) return kWaiting;
    if (how == kStep) return kStopped;
  }
  return kPaused;
}

// Undoes the last instruction: the memory it wrote, then the registers. 0 when the history is
// empty.
int machine_step_back() {
  if (!machine || history.empty()) return 0;
  Cpu& cpu = machine->cpu();
  Before b = history.back();
  history.pop_back();
  auto& journal = cpu.journal();
  while (journal.size() > b.journal) {
    cpu.memory()[journal.back().linear] = journal.back().old;
    journal.pop_back();
  }
  cpu.set_state(b.state);
  rewound = machine->executed() - b.executed;
  resuming = false;
  ended = false;
  return 1;
}

uint32_t machine_history() { return uint32_t(history.size()); }

void machine_key(uint32_t key) { console.type(uint8_t(key)); }

const uint8_t* machine_output() { return console.output().data(); }
uint32_t machine_output_size() { return uint32_t(console.output().size()); }
void machine_output_clear() { console.output().clear(); }

// AX CX DX BX SP BP SI DI, ES CS SS DS, IP, FLAGS.
const uint16_t* machine_registers() {
  if (!machine) return registers_out;
  CpuState s = machine->cpu().state();
  std::copy(s.regs, s.regs + 8, registers_out);
  std::copy(s.sregs, s.sregs + 4, registers_out + 8);
  registers_out[12] = s.ip;
  registers_out[13] = s.flags;
  return registers_out;
}

const uint8_t* machine_memory() { return machine ? machine->cpu().memory() : nullptr; }
double machine_executed() { return machine ? double(shown_executed()) : 0; }

// The names of a korven-list map ("AAAA  code  NAME" and "AAAA  data  NAME" lines), which the
// disassembly writes in place of the addresses they stand for in the program's segment.
void machine_names(const char* map, uint32_t size) {
  names.clear();
  std::string_view rest(map, size);
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.size() < 13 || (line.substr(4, 8) != "  code  " && line.substr(4, 8) != "  data  "))
      continue;
    uint32_t address = 0;
    bool hex = true;
    for (char c : line.substr(0, 4)) {
      int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      hex = hex && digit >= 0;
      address = address * 16 + uint32_t(digit);
    }
    if (hex) names.emplace(uint16_t(address), std::string(line.substr(12)));
  }
}

const char* machine_ending() {
  switch (outcome.ending) {
  case korven::Ending::kExited:
    return "exited";
  case korven::Ending::kDivideOverflow:
    return "divide overflow";
  case korven::Ending::kInstructionLimit:
    return "limit";
  default:
    return "failed";
  }
}
int machine_exit_code() { return outcome.exit_code; }
const char* machine_message() { return outcome.message.c_str(); }

// The instructions from CS:IP on, one a line: "CS:IP  bytes  text" in KORVEN's syntax, the
// first marked as the next to run; the two executed before it (from the history) come first.
const char* machine_disassembly(uint32_t count) {
  text.clear();
  if (!machine) return text.c_str();
  const Cpu& cpu = machine->cpu();
  korven::dis::Namer namer = [](uint16_t address, bool) {
    auto found = names.find(address);
    return found == names.end() ? std::string() : found->second;
  };
  auto line = [&](uint16_t cs, uint16_t ip, bool next) {
    uint8_t bytes[6];
    korven::dis::Instruction in = decode_at(cpu, cs, ip, bytes);
    char head[24];
    std::snprintf(head, sizeof head, "%s%04X:%04X  ", next ? "> " : "  ", cs, ip);
    std::string hex;
    for (uint8_t k = 0; k < in.length && k < 6; ++k) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", bytes[k]);
      hex += two;
    }
    hex.resize(std::max<size_t>(hex.size(), 13), ' ');
    text += head + hex + in.text(cs == korven::DosMachine::kSegment ? &namer : nullptr) + "\n";
    return uint16_t(ip + std::max<uint8_t>(in.length, 1));
  };
  for (size_t k = std::min<size_t>(history.size(), 2); k > 0; --k) {
    const CpuState& s = history[history.size() - k].state;
    line(s.sregs[korven::kCS], s.ip, false);
  }
  uint16_t cs = cpu.sreg(korven::kCS), ip = cpu.ip();
  for (uint32_t k = 0; k < count; ++k) ip = line(cs, ip, k == 0);
  return text.c_str();
}

}  // extern "C"
