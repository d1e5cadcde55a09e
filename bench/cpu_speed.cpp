// Instructions per second of the machine's processor alone, on the loop that bench/run_strict.sh
// times under korven-run (200 times 65,536 passes of ADD and LOOP), on a mix of memory, stack,
// call and flag-heavy instructions, and on zero bytes. Prints the median of REPS runs of each.
//
//   cpu_speed [REPS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "machine/cpu.h"

namespace {

class NoHost : public korven::CpuHost {
 public:
  bool interrupt(korven::Cpu&, uint8_t) override { return false; }
};

struct Program {
  const char* name;
  std::vector<uint8_t> code;
  uint64_t budget = 0;  // 0: until HLT
};

double run_once(const Program& p, uint64_t& instructions) {
  NoHost host;
  korven::Cpu cpu(host);
  std::copy(p.code.begin(), p.code.end(), cpu.memory() + korven::Cpu::linear(0x1000, 0x100));
  cpu.set_sreg(korven::kCS, 0x1000);
  cpu.set_sreg(korven::kSS, 0x1000);
  cpu.set_sreg(korven::kDS, 0x2000);  // data apart from the code
  cpu.set_sreg(korven::kES, 0x2000);
  cpu.set_ip(0x100);
  cpu.set_reg(korven::kSP, 0xFFFE);
  auto start = std::chrono::steady_clock::now();
  korven::CpuStop stop = cpu.run(p.budget != 0 ? p.budget : UINT64_MAX);
  auto end = std::chrono::steady_clock::now();
  if (stop != (p.budget != 0 ? korven::CpuStop::kBudget : korven::CpuStop::kHalted)) {
    std::fprintf(stderr, "%s did not run to its end\n", p.name);
  }
  instructions = cpu.executed();
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const Program programs[] = {
      // MOV DX,0C8h; OUTER: MOV CX,0; INNER: ADD AX,CX; LOOP INNER; DEC DX; JNZ OUTER; HLT
      {"add-loop",
       {0xBA, 0xC8, 0x00, 0xB9, 0x00, 0x00, 0x01, 0xC8, 0xE2, 0xFC, 0x4A, 0x75, 0xF6, 0xF4}},
      // MOV DX,40h; OUTER: MOV CX,0; INNER: MOV [BX+SI+20h],AX; ADD AX,[BX+SI+20h];
      // PUSH AX; POP BX; SHL BX,1; XOR SI,BX; AND SI,0FFh; CALL NEXT; NEXT: POP DI; LOOP INNER;
      // DEC DX; JNZ OUTER; HLT
      {"mix", {0xBA, 0x40, 0x00, 0xB9, 0x00, 0x00, 0x89, 0x40, 0x20, 0x03, 0x40,
               0x20, 0x50, 0x5B, 0xD1, 0xE3, 0x31, 0xDE, 0x81, 0xE6, 0xFF, 0x00,
               0xE8, 0x00, 0x00, 0x5F, 0xE2, 0xEA, 0x4A, 0x75, 0xE4, 0xF4}},
      // Zero bytes (ADD [BX+SI],AL, a memory write each), as a program that runs off its end
      // meets them: 40 million.
      {"zeros", {}, 40000000},
  };
  for (const Program& p : programs) {
    std::vector<double> times;
    uint64_t instructions = 0;
    for (int i = 0; i < reps; ++i) times.push_back(run_once(p, instructions));
    std::sort(times.begin(), times.end());
    double t = times[times.size() / 2];
    std::printf("%-9s %llu instructions  %.3f s  %.0f million per second\n", p.name,
                static_cast<unsigned long long>(instructions), t, instructions / t / 1e6);
  }
}
