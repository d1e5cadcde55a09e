// The processor on arbitrary bytes: the first 28 give the registers (and the model), the rest is
// the code at CS:IP, in memory that is otherwise all zero but for a vector table that points
// every interrupt at an IRET. Whatever the bytes, run() must return within its budget without a
// sanitizer report, count no more than the budget, and leave the flags in their fixed form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "machine/cpu.h"

namespace {

class Host : public korven::CpuHost {
 public:
  bool interrupt(korven::Cpu& cpu, uint8_t number) override {
    // Every fourth interrupt is served by the host, which moves IP as a hook may.
    if (number % 4 == 0) {
      cpu.set_ip(uint16_t(cpu.ip() + number));
      return true;
    }
    return false;
  }
  uint8_t in(korven::Cpu&, uint16_t port) override { return uint8_t(port * 7); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 28) return 0;
  static Host host;
  korven::Cpu cpu(host, (data[27] & 1) ? korven::CpuModel::k80186 : korven::CpuModel::k8086);
  korven::CpuState s;
  for (int i = 0; i < 8; ++i) s.regs[i] = uint16_t(data[2 * i] | data[2 * i + 1] << 8);
  for (int i = 0; i < 4; ++i) s.sregs[i] = uint16_t(data[16 + 2 * i] | data[17 + 2 * i] << 8);
  s.ip = uint16_t(data[24] | data[25] << 8);
  s.flags = uint16_t(data[26] << 4);
  cpu.set_state(s);
  uint8_t* m = cpu.memory();
  for (uint32_t n = 0; n < 256; ++n) {
    m[n * 4] = 0xF0;  // vector n: F000:n*100h+F0h, an IRET
    m[n * 4 + 1] = uint8_t(n);
    m[n * 4 + 2] = 0x00;
    m[n * 4 + 3] = 0xF0;
  }
  for (uint32_t n = 0; n < 256; ++n) m[0xF0000 + (n << 8) + 0xF0] = 0xCF;
  for (size_t i = 28; i < size; ++i) {
    cpu.write8(korven::Cpu::linear(s.sregs[korven::kCS], uint16_t(s.ip + i - 28)), data[i]);
  }
  cpu.enable_journal(data[27] & 2);
  if (data[27] & 4)
    cpu.set_break(korven::Cpu::linear(s.sregs[korven::kCS], uint16_t(s.ip + 3)), true);
  const uint64_t budget = 5000;
  uint64_t before = cpu.executed();
  for (int round = 0; round < 4; ++round) cpu.run(budget / 4);
  if (cpu.executed() - before > budget) std::abort();
  uint16_t f = cpu.flags();
  if ((f & 0xF002) != 0xF002 || (f & 0x0028) != 0) std::abort();
  return 0;
}
