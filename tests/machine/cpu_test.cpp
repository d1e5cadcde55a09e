// What the recorded vectors do not exercise: the trap flag, HLT, LOCK, POP CS, FE with reg 2-7,
// whole REP string instructions with a segment override, the interrupt hook, breakpoints, the
// undo journal and the budget. Expected values are worked out by hand from Intel's description
// of the 8086 (and, for FE, from recordings of the undefined forms on a real 8086).
#include "machine/cpu.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

namespace korven {
namespace {

constexpr uint16_t kCode = 0x1000;  // CS of every program here; SS = DS = ES = 2000h

class Host : public CpuHost {
 public:
  bool interrupt(Cpu& cpu, uint8_t number) override {
    taken.push_back({number, cpu.ip()});
    if (number == 0x21 && serve_21) {
      cpu.set_reg(kAX, 0x1234);
      if (stop_on_21) cpu.stop();
      if (break_from_21) cpu.set_break(Cpu::linear(cpu.sreg(kCS), uint16_t(cpu.ip() + 1)), true);
      return true;
    }
    return false;
  }
  uint8_t in(Cpu&, uint16_t port) override { return uint8_t(port); }
  void out(Cpu&, uint16_t port, uint8_t value) override { written.push_back({port, value}); }

  bool serve_21 = true;
  bool stop_on_21 = false;
  bool break_from_21 = false;                       // set a break one byte past the INT 21h
  std::vector<std::pair<uint8_t, uint16_t>> taken;  // number, IP as the hook saw it
  std::vector<std::pair<uint16_t, uint8_t>> written;
};

class CpuTest : public ::testing::Test {
 protected:
  void load(std::initializer_list<uint8_t> code, CpuModel model = CpuModel::k8086) {
    cpu_ = std::make_unique<Cpu>(host_, model);
    uint32_t at = Cpu::linear(kCode, 0x100);
    for (uint8_t b : code) cpu_->memory()[at++] = b;
    for (Seg s : {kES, kSS, kDS}) cpu_->set_sreg(s, 0x2000);
    cpu_->set_sreg(kCS, kCode);
    cpu_->set_ip(0x100);
    cpu_->set_reg(kSP, 0xFFFE);
  }
  // The vector of interrupt `number` points at kCode:`ip`.
  void vector(uint8_t number, uint16_t ip) {
    cpu_->write16(0, uint16_t(number * 4), ip);
    cpu_->write16(0, uint16_t(number * 4 + 2), kCode);
  }
  uint16_t stack(int word) const {
    return cpu_->read16(0x2000, uint16_t(cpu_->reg(kSP) + 2 * word));
  }

  Host host_;
  std::unique_ptr<Cpu> cpu_;
};

TEST_F(CpuTest, PopCsOn8086AndInvalidOn80186) {
  load({0xB8, 0x34, 0x12, 0x50, 0x0F});  // MOV AX,1234h; PUSH AX; POP CS
  EXPECT_EQ(cpu_->run(3), CpuStop::kBudget);
  EXPECT_EQ(cpu_->sreg(kCS), 0x1234);
  EXPECT_EQ(cpu_->ip(), 0x105);
  EXPECT_EQ(cpu_->reg(kSP), 0xFFFE);

  load({0x90, 0x2E, 0x0F}, CpuModel::k80186);  // NOP; CS: POP CS
  EXPECT_EQ(cpu_->run(10), CpuStop::kInvalid);
  EXPECT_EQ(cpu_->ip(), 0x101);  // at the prefix
  EXPECT_EQ(cpu_->executed(), 1u);
}

TEST_F(CpuTest, SingleStepTrapsAfterEachInstruction) {
  // PUSHF; POP AX; OR AH,1; PUSH AX; POPF (TF on); INC BX; INC BX. The trap follows the first
  // instruction that starts with TF set (the first INC BX), and pushes the address after it.
  load({0x9C, 0x58, 0x80, 0xCC, 0x01, 0x50, 0x9D, 0x43, 0x43});
  vector(1, 0x200);
  cpu_->memory()[Cpu::linear(kCode, 0x200)] = 0xF4;  // the handler: HLT
  EXPECT_EQ(cpu_->run(100), CpuStop::kHalted);
  EXPECT_EQ(cpu_->reg(kBX), 1);
  ASSERT_EQ(host_.taken.size(), 1u);
  EXPECT_EQ(host_.taken[0].first, 1);
  EXPECT_EQ(stack(0), 0x108);         // IP after the first INC BX
  EXPECT_EQ(stack(1), kCode);         // CS
  EXPECT_TRUE(stack(2) & kTF);        // FLAGS as they were, TF set
  EXPECT_FALSE(cpu_->flags() & kTF);  // the handler runs without it
  EXPECT_EQ(cpu_->ip(), 0x201);       // HLT leaves CS:IP past it
}

TEST_F(CpuTest, LoadingSsHoldsTheTrapForOneInstruction) {
  // With TF set: MOV SS,AX takes no trap after it; the NOP after it does.
  load({0x8E, 0xD0, 0x90, 0x90});
  vector(1, 0x200);
  cpu_->memory()[Cpu::linear(kCode, 0x200)] = 0xF4;
  cpu_->set_reg(kAX, 0x2000);
  cpu_->set_flags(kTF);
  EXPECT_EQ(cpu_->run(100), CpuStop::kHalted);
  EXPECT_EQ(stack(0), 0x103);
}

TEST_F(CpuTest, LockAndWaitChangeNothing) {
  // LOCK INC WORD [0]; F1h (LOCK's alias) ADD AL,1; WAIT; HLT
  load({0xF0, 0xFF, 0x06, 0x00, 0x00, 0xF1, 0x04, 0x01, 0x9B, 0xF4});
  cpu_->write16(0x2000, 0, 0x00FF);
  EXPECT_EQ(cpu_->run(10), CpuStop::kHalted);
  EXPECT_EQ(cpu_->read16(0x2000, 0), 0x0100);
  EXPECT_EQ(cpu_->reg8(kAL), 1);
  EXPECT_EQ(cpu_->executed(), 4u);  // a prefix counts with its instruction
  EXPECT_EQ(cpu_->ip(), 0x10A);
}

TEST_F(CpuTest, FeWithReg2To7) {
  // CALL near with a register: the byte, and the other half of its pair above it.
  load({0xFE, 0xD7});  // FE /2, rm = BH: IP = BH, BL
  cpu_->set_reg(kBX, 0xD8E1);
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0xE1D8);
  EXPECT_EQ(stack(0), 0x102);

  // JMP near through a memory byte: FFh above it.
  load({0xFE, 0x26, 0x10, 0x00});  // FE /4 [0010h]
  cpu_->memory()[Cpu::linear(0x2000, 0x10)] = 0x42;
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0xFF42);
  EXPECT_EQ(cpu_->reg(kSP), 0xFFFE);

  // JMP far through a memory byte: the same byte with FFh above it for CS too.
  load({0xFE, 0x2E, 0x10, 0x00});  // FE /5 [0010h]
  cpu_->memory()[Cpu::linear(0x2000, 0x10)] = 0x37;
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0xFF37);
  EXPECT_EQ(cpu_->sreg(kCS), 0xFF37);

  // PUSH of a byte (reg 6 and 7): FFh above it, SP down by two.
  for (uint8_t modrm : {0xF1, 0xF9}) {  // FE /6 CL, FE /7 CL
    load({0xFE, modrm});
    cpu_->set_reg(kCX, 0x1280);
    cpu_->step();
    EXPECT_EQ(cpu_->reg(kSP), 0xFFFC);
    EXPECT_EQ(stack(0), 0xFF80);
    EXPECT_EQ(cpu_->ip(), 0x102);
  }
}

TEST_F(CpuTest, RepMovsWithASegmentOverrideCopiesFromThatSegment) {
  // ES: REP MOVSB copies 5 bytes from ES:SI (not DS:SI) to ES:DI, then CS: REP MOVSW 2 words
  // from CS:SI.
  load({0x26, 0xF3, 0xA4, 0x2E, 0xF3, 0xA5, 0xF4});
  cpu_->set_sreg(kES, 0x3000);
  const char* text = "HELLO";
  for (int i = 0; i < 5; ++i) {
    cpu_->memory()[Cpu::linear(0x3000, uint16_t(0x10 + i))] = uint8_t(text[i]);
    cpu_->memory()[Cpu::linear(0x2000, uint16_t(0x10 + i))] = '-';
  }
  cpu_->set_reg(kSI, 0x10);
  cpu_->set_reg(kDI, 0x40);
  cpu_->set_reg(kCX, 5);
  EXPECT_EQ(cpu_->run(5), CpuStop::kBudget);  // one per element
  EXPECT_EQ(cpu_->ip(), 0x103);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(cpu_->read8(Cpu::linear(0x3000, uint16_t(0x40 + i))), uint8_t(text[i]));
  }
  EXPECT_EQ(cpu_->reg(kCX), 0);
  EXPECT_EQ(cpu_->reg(kSI), 0x15);
  EXPECT_EQ(cpu_->reg(kDI), 0x45);

  // The words at CS:0100: the program's own first bytes.
  cpu_->set_reg(kSI, 0x100);
  cpu_->set_reg(kCX, 2);
  EXPECT_EQ(cpu_->run(100), CpuStop::kHalted);
  EXPECT_EQ(cpu_->read16(0x3000, 0x45), 0xF326);
  EXPECT_EQ(cpu_->read16(0x3000, 0x47), 0x2EA4);
  EXPECT_EQ(cpu_->reg(kDI), 0x49);
}

TEST_F(CpuTest, RepStringResumesWithAllItsPrefixes) {
  // ES: REP STOSB stopped by the budget after 2 of 4 elements goes back to its first prefix
  // and goes on from there; REPNE SCASB stops at the byte it looks for.
  load({0x26, 0xF3, 0xAA, 0xF2, 0xAE, 0xF4});
  cpu_->set_reg(kAX, 0x00AA);
  cpu_->set_reg(kCX, 4);
  EXPECT_EQ(cpu_->run(2), CpuStop::kBudget);
  EXPECT_EQ(cpu_->ip(), 0x100);
  EXPECT_EQ(cpu_->reg(kCX), 2);
  EXPECT_EQ(cpu_->run(2), CpuStop::kBudget);
  EXPECT_EQ(cpu_->ip(), 0x103);
  EXPECT_EQ(cpu_->reg(kDI), 4);
  cpu_->memory()[Cpu::linear(0x2000, 0x22)] = 0xAA;
  cpu_->set_reg(kDI, 0x20);
  cpu_->set_reg(kCX, 100);
  EXPECT_EQ(cpu_->run(1000), CpuStop::kHalted);
  EXPECT_EQ(cpu_->reg(kDI), 0x23);
  EXPECT_EQ(cpu_->reg(kCX), 97);
  EXPECT_TRUE(cpu_->flags() & kZF);
  EXPECT_EQ(cpu_->executed(), 4u + 3u + 1u);
}

TEST_F(CpuTest, InterruptsGoThroughTheHostOrTheVectorTable) {
  // INT 21h served by the host; INT 3 and INTO (OF set) through their vectors; the handler at
  // 200h returns with IRET.
  load({0xCD, 0x21, 0xCC, 0xB0, 0x7F, 0x04, 0x01, 0xCE, 0xF4});
  vector(3, 0x200);
  vector(4, 0x200);
  cpu_->memory()[Cpu::linear(kCode, 0x200)] = 0xCF;
  EXPECT_EQ(cpu_->run(100), CpuStop::kHalted);
  EXPECT_EQ(cpu_->reg8(kAH), 0x12);  // from the host's AX=1234h
  ASSERT_EQ(host_.taken.size(), 3u);
  EXPECT_EQ(host_.taken[0], std::make_pair(uint8_t(0x21), uint16_t(0x102)));
  EXPECT_EQ(host_.taken[1], std::make_pair(uint8_t(3), uint16_t(0x103)));
  EXPECT_EQ(host_.taken[2], std::make_pair(uint8_t(4), uint16_t(0x108)));
  EXPECT_EQ(cpu_->reg(kSP), 0xFFFE);
  EXPECT_EQ(cpu_->ip(), 0x109);

  // A stop() from the hook ends run() after the INT.
  load({0xCD, 0x21, 0x90});
  host_.stop_on_21 = true;
  EXPECT_EQ(cpu_->run(100), CpuStop::kRequested);
  EXPECT_EQ(cpu_->ip(), 0x102);
}

TEST_F(CpuTest, DivideErrorReturnsPastTheInstruction) {
  load({0xF6, 0xF3, 0x90});  // DIV BL with BL = 0
  vector(0, 0x200);
  cpu_->set_reg(kAX, 0x1234);
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0x200);
  EXPECT_EQ(stack(0), 0x102);
}

TEST_F(CpuTest, An80186ReturnsToTheDivide) {
  load({0xF6, 0xF3, 0x90}, CpuModel::k80186);  // DIV BL with BL = 0
  vector(0, 0x200);
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0x200);
  EXPECT_EQ(stack(0), 0x100);
}

TEST_F(CpuTest, PortsGoThroughTheHost) {
  // IN AL,40h; MOV DX,3F8h; OUT DX,AL; IN AX,DX
  load({0xE4, 0x40, 0xBA, 0xF8, 0x03, 0xEE, 0xED});
  cpu_->run(4);
  ASSERT_EQ(host_.written.size(), 1u);
  EXPECT_EQ(host_.written[0], std::make_pair(uint16_t(0x3F8), uint8_t(0x40)));
  EXPECT_EQ(cpu_->reg(kAX), 0xF9F8);
}

TEST_F(CpuTest, BreakpointsStopBeforeTheInstruction) {
  load({0x40, 0x40, 0x40, 0x40});  // INC AX x4
  cpu_->set_break(Cpu::linear(kCode, 0x102), true);
  EXPECT_EQ(cpu_->run(100), CpuStop::kBreak);
  EXPECT_EQ(cpu_->ip(), 0x102);
  EXPECT_EQ(cpu_->reg(kAX), 2);
  // Running on passes the break it stopped at.
  EXPECT_EQ(cpu_->run(2), CpuStop::kBudget);
  EXPECT_EQ(cpu_->reg(kAX), 4);
  cpu_->set_ip(0x100);
  cpu_->set_break(Cpu::linear(kCode, 0x102), false);
  EXPECT_EQ(cpu_->run(4), CpuStop::kBudget);
}

TEST_F(CpuTest, ABreakSetFromAHookTakesEffectAtOnce) {
  load({0xCD, 0x21, 0x40, 0x40, 0x40});  // INT 21h; INC AX x3
  host_.break_from_21 = true;
  EXPECT_EQ(cpu_->run(100), CpuStop::kBreak);
  EXPECT_EQ(cpu_->ip(), 0x103);
  EXPECT_EQ(cpu_->reg(kAX), 0x1235);  // the host's 1234h and one INC
}

TEST_F(CpuTest, TheJournalRecordsEveryByteReplaced) {
  // MOV WORD [0010h],1234h; PUSH AX; and a write of the host's.
  load({0xC7, 0x06, 0x10, 0x00, 0x34, 0x12, 0x50});
  cpu_->memory()[Cpu::linear(0x2000, 0x10)] = 0x99;
  cpu_->enable_journal(true);
  cpu_->run(2);
  cpu_->write8(0x500, 7);
  const std::vector<Cpu::Undo>& j = cpu_->journal();
  ASSERT_EQ(j.size(), 5u);
  EXPECT_EQ(j[0].linear, Cpu::linear(0x2000, 0x10));
  EXPECT_EQ(j[0].old, 0x99);
  EXPECT_EQ(j[1].linear, Cpu::linear(0x2000, 0x11));
  EXPECT_EQ(j[2].linear, Cpu::linear(0x2000, 0xFFFC));
  EXPECT_EQ(j[4].linear, 0x500u);
  // Undone in reverse, memory is as before.
  for (size_t i = j.size(); i-- > 0;) cpu_->memory()[j[i].linear] = j[i].old;
  EXPECT_EQ(cpu_->read8(Cpu::linear(0x2000, 0x10)), 0x99);
  cpu_->enable_journal(false);
  cpu_->journal().clear();
  cpu_->write8(0x500, 8);
  EXPECT_TRUE(cpu_->journal().empty());
}

TEST_F(CpuTest, AddressesWrap) {
  // IP wraps at FFFFh within CS; a word at FFFFh wraps within its segment; FFFF:0010 is 0:0.
  load({});
  cpu_->memory()[Cpu::linear(kCode, 0xFFFF)] = 0xA1;  // MOV AX,[FFFFh] split across the wrap
  cpu_->memory()[Cpu::linear(kCode, 0x0000)] = 0xFF;
  cpu_->memory()[Cpu::linear(kCode, 0x0001)] = 0xFF;
  cpu_->memory()[Cpu::linear(0x2000, 0xFFFF)] = 0x34;
  cpu_->memory()[Cpu::linear(0x2000, 0x0000)] = 0x12;
  cpu_->set_ip(0xFFFF);
  cpu_->step();
  EXPECT_EQ(cpu_->ip(), 0x0002);
  EXPECT_EQ(cpu_->reg(kAX), 0x1234);
  EXPECT_EQ(Cpu::linear(0xFFFF, 0x0010), 0u);
  cpu_->write16(0xFFFF, 0x0010, 0xBEEF);
  EXPECT_EQ(cpu_->read8(0), 0xEF);
}

TEST_F(CpuTest, The80186Additions) {
  // PUSH imm, PUSHA/POPA, IMUL r,rm,imm8,
  // SHL by an immediate (count cut to 5 bits), ENTER/LEAVE.
  load({0x68, 0x34, 0x12,        // PUSH 1234h
        0x60, 0x61,              // PUSHA; POPA
        0x6B, 0xC0, 0xFE,        // IMUL AX,AX,-2
        0xC1, 0xE3, 0x21,        // SHL BX,33 (= 1)
        0xC8, 0x04, 0x00, 0x00,  // ENTER 4,0
        0xC9,                    // LEAVE
        0xF4},
       CpuModel::k80186);
  cpu_->set_reg(kAX, 3);
  cpu_->set_reg(kBX, 0x4001);
  EXPECT_EQ(cpu_->run(100), CpuStop::kHalted);
  EXPECT_EQ(cpu_->reg(kAX), 0xFFFA);
  EXPECT_FALSE(cpu_->flags() & kCF);
  EXPECT_EQ(cpu_->reg(kBX), 0x8002);
  EXPECT_EQ(cpu_->reg(kSP), 0xFFFC);
  EXPECT_EQ(stack(0), 0x1234);

  // On the 8086 the same bytes 68h and C1h are a conditional jump and a RET.
  load({0x68, 0x02, 0xF4, 0xF4, 0xC1}, CpuModel::k8086);  // JS +2 (not taken: SF clear)
  EXPECT_EQ(cpu_->run(10), CpuStop::kHalted);
  EXPECT_EQ(cpu_->ip(), 0x103);
}

}  // namespace
}  // namespace korven
