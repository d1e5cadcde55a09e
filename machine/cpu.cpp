// The 8086's instruction set in one dispatch switch. Each instruction is decoded and executed in
// one pass: prefixes, then the opcode, then the ModRM byte and its displacement where the opcode
// has one. Every flag is exact, those Intel leaves undefined included: where the comment says
// what a real 8086 was recorded to leave, the rule comes from the public single-step vectors of
// an Intel P80C86A-2 (tests/cpu8086), which the code matches bit for bit. The common ALU
// operations leave their flags to be worked out when read (kLazy*), the rest set them at once.
//
// Speed: run() is one loop around one switch, with IP, CS's base and the instruction count in
// the loop's own variables (CpuExec, which never leaves run(), so the compiler keeps it in
// registers); the host is called with that state written back.
#include "machine/cpu.h"

#include <algorithm>
#include <cstring>

// The helpers of the dispatch switch are folded into it: one function runs the instruction loop.
// Under the sanitizers the compiler chooses: the folded loop, instrumented, takes minutes to
// compile.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define KORVEN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KORVEN_SANITIZED 1
#endif
#if (defined(__GNUC__) || defined(__clang__)) && !defined(KORVEN_SANITIZED)
#define KORVEN_INLINE [[gnu::always_inline]] inline
#else
#define KORVEN_INLINE inline
#endif

namespace korven {

namespace {

constexpr uint16_t kArith = kCF | kPF | kAF | kZF | kSF | kOF;
constexpr uint32_t kAddressMask = Cpu::kMemorySize - 1;

struct ParityTable {
  uint8_t even[256];
  constexpr ParityTable() : even() {
    for (int i = 0; i < 256; ++i) {
      int bits = 0;
      for (int b = 0; b < 8; ++b) bits += (i >> b) & 1;
      even[i] = (bits % 2 == 0) ? kPF : 0;
    }
  }
};
constexpr ParityTable kParity;

template <bool W>
constexpr uint32_t kMask = W ? 0xFFFF : 0xFF;
template <bool W>
constexpr uint32_t kSign = W ? 0x8000 : 0x80;
template <bool W>
constexpr int kBits = W ? 16 : 8;

// SF, ZF and PF of a result (PF looks at the low byte only, for words too).
template <bool W>
KORVEN_INLINE uint16_t szp(uint32_t r) {
  r &= kMask<W>;
  return uint16_t(((r & kSign<W>) ? kSF : 0) | (r == 0 ? kZF : 0) | kParity.even[r & 0xFF]);
}

// The flags of an addition and of a subtraction r = a + b (+ carry) or r = a - b (- borrow), r
// unmasked: CF from the bit above the width, AF from the carry out of bit 3, OF from the signs.
template <bool W>
KORVEN_INLINE uint16_t add_flags(uint32_t a, uint32_t b, uint32_t r) {
  return uint16_t(szp<W>(r) | ((r >> kBits<W>)&1) | ((a ^ b ^ r) & kAF) |
                  (((r ^ a) & (r ^ b) & kSign<W>) ? kOF : 0));
}
template <bool W>
KORVEN_INLINE uint16_t sub_flags(uint32_t a, uint32_t b, uint32_t r) {
  return uint16_t(szp<W>(r) | ((r >> kBits<W>)&1) | ((a ^ b ^ r) & kAF) |
                  (((a ^ b) & (a ^ r) & kSign<W>) ? kOF : 0));
}
// INC and DEC: the same without CF, which they leave as it is.
template <bool W>
KORVEN_INLINE uint16_t inc_flags(uint32_t a, uint32_t r) {
  r &= kMask<W>;
  return uint16_t(szp<W>(r) | ((a ^ r) & kAF) | (r == kSign<W> ? kOF : 0));
}
template <bool W>
KORVEN_INLINE uint16_t dec_flags(uint32_t a, uint32_t r) {
  r &= kMask<W>;
  return uint16_t(szp<W>(r) | ((a ^ r) & kAF) | (a == kSign<W> ? kOF : 0));
}

// The flags of the ALU operations are worked out when they are read (most are overwritten
// first): an operation leaves its kind, its operands and its result, and every reader of an
// arithmetic flag goes through materialize().
enum LazyFlags : uint8_t {
  kLazyNone,
  kLazyAdd8,
  kLazyAdd16,
  kLazySub8,
  kLazySub16,
  kLazyLogic8,
  kLazyLogic16,
  kLazyInc8,
  kLazyInc16,
  kLazyDec8,
  kLazyDec16,
};

// The ALU operations of the opcodes 00h to 3Fh and of the group 80h to 83h, by their reg field.
enum AluOp { kAdd, kOr, kAdc, kSbb, kAnd, kSub, kXor, kCmp };

}  // namespace

// The decoder's and executor's view of the processor: one instruction per execute().
struct CpuExec {
  Cpu& c;
  int seg_override = -1;  // ES, CS, SS or DS from a prefix
  uint8_t rep = 0;        // F2h or F3h
  uint16_t start_ip = 0;  // where the instruction began, its prefixes included
  uint8_t mod = 0, reg = 0, rm = 0;
  uint16_t ea = 0;      // the offset of a memory operand
  uint16_t ea_seg = 0;  // and its segment's value
  bool inhibit_trap = false;

  // The state that run() keeps out of memory while it runs, written back before every call to
  // the host (which may read or change it) and read again after it.
  uint16_t ip = 0;
  uint32_t cs_base = 0;  // CS * 16
  uint64_t executed = 0;
  uint64_t end = 0;    // where run() stops: its budget, or sooner for HLT, stop() and the like
  uint64_t slice = 0;  // where the inner loop stops to check for a break: end, or the next one

  // Memory through a pointer of the loop's own, which no store to memory can change.
  uint8_t* const mem;

  explicit CpuExec(Cpu& cpu) : c(cpu), mem(cpu.mem_.get()) { load(); }
  KORVEN_INLINE void load() {
    ip = c.ip_;
    cs_base = uint32_t(c.sregs_[kCS]) * 16;
    executed = c.executed_;
    end = c.end_;
    // A hook may have set a break or stopped the run.
    if (c.break_count_ != 0 && slice > executed + 1) slice = executed + 1;
    if (slice > end) slice = end;
  }
  KORVEN_INLINE void store() {
    if (c.lazy_ != kLazyNone) c.materialize();
    c.ip_ = ip;
    c.executed_ = executed;
    c.end_ = end;
  }

  bool is186() const { return c.model_ == CpuModel::k80186; }

  KORVEN_INLINE uint8_t mem8(uint32_t linear) const { return mem[linear & kAddressMask]; }
  KORVEN_INLINE void put8(uint32_t linear, uint8_t value) {
    linear &= kAddressMask;
    if (c.journal_on_) c.journal_.push_back({linear, mem[linear]});
    mem[linear] = value;
  }
  KORVEN_INLINE uint16_t seg_read16(uint16_t segment, uint16_t offset) const {
    return uint16_t(mem8(uint32_t(segment) * 16 + offset) |
                    mem8(uint32_t(segment) * 16 + uint16_t(offset + 1)) << 8);
  }
  KORVEN_INLINE void seg_write16(uint16_t segment, uint16_t offset, uint16_t value) {
    put8(uint32_t(segment) * 16 + offset, uint8_t(value));
    put8(uint32_t(segment) * 16 + uint16_t(offset + 1), uint8_t(value >> 8));
  }
  KORVEN_INLINE void push(uint16_t value) {
    c.regs_[kSP] = uint16_t(c.regs_[kSP] - 2);
    seg_write16(c.sregs_[kSS], c.regs_[kSP], value);
  }
  KORVEN_INLINE uint16_t pop() {
    uint16_t value = seg_read16(c.sregs_[kSS], c.regs_[kSP]);
    c.regs_[kSP] = uint16_t(c.regs_[kSP] + 2);
    return value;
  }

  KORVEN_INLINE uint8_t fetch8() { return mem8(cs_base + ip++); }
  KORVEN_INLINE void set_cs(uint16_t value) {
    c.sregs_[kCS] = value;
    cs_base = uint32_t(value) * 16;
  }
  KORVEN_INLINE uint16_t fetch16() {
    uint16_t low = fetch8();
    return uint16_t(low | fetch8() << 8);
  }

  // The calls out to the host take the Cpu only, so that the loop's own state (this object)
  // stays in registers.
  KORVEN_INLINE uint8_t port_in(uint16_t port) {
    store();
    uint8_t v = c.host_.in(c, port);
    load();
    return v;
  }
  KORVEN_INLINE void port_out(uint16_t port, uint8_t value) {
    store();
    c.host_.out(c, port, value);
    load();
  }
  // The divide error: the 8086 returns past the instruction, the 80186 to the instruction.
  KORVEN_INLINE void divide_error() {
    if (is186()) ip = start_ip;
    interrupt(0);
  }
  // Interrupt `number` with IP past the instruction.
  KORVEN_INLINE void interrupt(uint8_t number) {
    store();
    take_interrupt(c, number);
    load();
  }
  // The host's, or through the vector table: FLAGS, CS and IP pushed, IF and TF cleared.
  [[gnu::noinline]] static void take_interrupt(Cpu& c, uint8_t number) {
    if (c.host_.interrupt(c, number)) return;
    c.push(c.flags_);
    c.push(c.sregs_[kCS]);
    c.push(c.ip_);
    c.flags_ &= uint16_t(~(kIF | kTF));
    c.ip_ = c.seg_read16(0, uint16_t(number * 4));
    c.sregs_[kCS] = c.seg_read16(0, uint16_t(number * 4 + 2));
  }

  // FLAGS with every bit worked out.
  KORVEN_INLINE uint16_t& flags() {
    if (c.lazy_ != kLazyNone) c.materialize();
    return c.flags_;
  }
  KORVEN_INLINE bool flag(uint16_t f) const {
    if ((f & kArith) && c.lazy_ != kLazyNone) c.materialize();
    return (c.flags_ & f) != 0;
  }
  KORVEN_INLINE void set_flag(uint16_t f, bool on) {
    if ((f & kArith) && c.lazy_ != kLazyNone) c.materialize();
    c.flags_ = on ? (c.flags_ | f) : (c.flags_ & ~f);
  }
  KORVEN_INLINE void set_arith(uint16_t f) {
    c.flags_ = uint16_t((c.flags_ & ~kArith) | f);
    c.lazy_ = kLazyNone;
  }
  KORVEN_INLINE void set_lazy(uint8_t kind, uint32_t a, uint32_t b, uint32_t r) {
    c.lazy_ = kind;
    c.lazy_a_ = a;
    c.lazy_b_ = b;
    c.lazy_r_ = r;
  }

  KORVEN_INLINE uint16_t data_segment() const {
    return c.sregs_[seg_override >= 0 ? seg_override : kDS];
  }

  // Registers by number: for bytes 0-3 are AL CL DL BL and 4-7 AH CH DH BH.
  template <bool W>
  KORVEN_INLINE uint32_t get_reg(int i) const {
    if constexpr (W) {
      return c.regs_[i];
    } else {
      return i < 4 ? (c.regs_[i] & 0xFF) : (c.regs_[i - 4] >> 8);
    }
  }
  template <bool W>
  KORVEN_INLINE void set_reg(int i, uint32_t v) {
    if constexpr (W) {
      c.regs_[i] = uint16_t(v);
    } else if (i < 4) {
      c.regs_[i] = uint16_t((c.regs_[i] & 0xFF00) | (v & 0xFF));
    } else {
      c.regs_[i - 4] = uint16_t((c.regs_[i - 4] & 0x00FF) | (v & 0xFF) << 8);
    }
  }

  template <bool W>
  KORVEN_INLINE uint32_t read(uint16_t segment, uint16_t offset) const {
    if constexpr (W) {
      return seg_read16(segment, offset);
    } else {
      return mem8(uint32_t(segment) * 16 + offset);
    }
  }
  template <bool W>
  KORVEN_INLINE void write(uint16_t segment, uint16_t offset, uint32_t v) {
    if constexpr (W) {
      seg_write16(segment, offset, uint16_t(v));
    } else {
      put8(uint32_t(segment) * 16 + offset, uint8_t(v));
    }
  }

  // The ModRM byte and its displacement. A register operand leaves `ea` as it was: the 8086's
  // forms that use a memory address with a register operand (LEA, LES, LDS) see the last one.
  KORVEN_INLINE void modrm() {
    uint8_t b = fetch8();
    mod = b >> 6;
    reg = (b >> 3) & 7;
    rm = b & 7;
    if (mod == 3) return;
    const uint16_t* r = c.regs_;
    uint16_t offset = 0;
    int segment = kDS;
    switch (rm) {
    case 0:
      offset = uint16_t(r[kBX] + r[kSI]);
      break;
    case 1:
      offset = uint16_t(r[kBX] + r[kDI]);
      break;
    case 2:
      offset = uint16_t(r[kBP] + r[kSI]), segment = kSS;
      break;
    case 3:
      offset = uint16_t(r[kBP] + r[kDI]), segment = kSS;
      break;
    case 4:
      offset = r[kSI];
      break;
    case 5:
      offset = r[kDI];
      break;
    case 6:
      if (mod == 0) {
        offset = fetch16();
      } else {
        offset = r[kBP], segment = kSS;
      }
      break;
    case 7:
      offset = r[kBX];
      break;
    }
    if (mod == 1) {
      offset = uint16_t(offset + int8_t(fetch8()));
    } else if (mod == 2) {
      offset = uint16_t(offset + fetch16());
    }
    ea = offset;
    c.last_ea_ = offset;
    ea_seg = c.sregs_[seg_override >= 0 ? seg_override : segment];
  }

  template <bool W>
  KORVEN_INLINE uint32_t get_rm() const {
    return mod == 3 ? get_reg<W>(rm) : read<W>(ea_seg, ea);
  }
  template <bool W>
  KORVEN_INLINE void set_rm(uint32_t v) {
    if (mod == 3) {
      set_reg<W>(rm, v);
    } else {
      write<W>(ea_seg, ea, v);
    }
  }

  // --- Arithmetic ---------------------------------------------------------------------------

  template <bool W>
  KORVEN_INLINE uint32_t add(uint32_t a, uint32_t b, uint32_t carry) {
    uint32_t r = a + b + carry;
    set_lazy(W ? kLazyAdd16 : kLazyAdd8, a, b, r);
    return r & kMask<W>;
  }
  template <bool W>
  KORVEN_INLINE uint32_t sub(uint32_t a, uint32_t b, uint32_t borrow) {
    uint32_t r = a - b - borrow;
    set_lazy(W ? kLazySub16 : kLazySub8, a, b, r);
    return r & kMask<W>;
  }
  // AND, OR, XOR and TEST: CF and OF cleared; AF, which Intel leaves undefined, is cleared too
  // on the recorded 8086.
  template <bool W>
  KORVEN_INLINE uint32_t logic(uint32_t r) {
    set_lazy(W ? kLazyLogic16 : kLazyLogic8, 0, 0, r);
    return r & kMask<W>;
  }
  template <bool W>
  KORVEN_INLINE uint32_t alu(int op, uint32_t a, uint32_t b) {
    switch (op) {
    case kAdd:
      return add<W>(a, b, 0);
    case kOr:
      return logic<W>(a | b);
    case kAdc:
      return add<W>(a, b, flags() & kCF);
    case kSbb:
      return sub<W>(a, b, flags() & kCF);
    case kAnd:
      return logic<W>(a & b);
    case kSub:
    case kCmp:
      return sub<W>(a, b, 0);
    default:
      return logic<W>(a ^ b);
    }
  }
  template <bool W, int op, bool to_reg>
  KORVEN_INLINE void alu_rm_reg() {
    modrm();
    uint32_t a = to_reg ? get_reg<W>(reg) : get_rm<W>();
    uint32_t b = to_reg ? get_rm<W>() : get_reg<W>(reg);
    uint32_t r = alu<W>(op, a, b);
    if (op == kCmp) return;
    if (to_reg) {
      set_reg<W>(reg, r);
    } else {
      set_rm<W>(r);
    }
  }
  template <bool W, int op>
  KORVEN_INLINE void alu_acc_imm() {
    uint32_t b = W ? fetch16() : fetch8();
    uint32_t r = alu<W>(op, get_reg<W>(0), b);
    if (op != kCmp) set_reg<W>(0, r);
  }
  // INC and DEC leave CF as it is.
  template <bool W>
  KORVEN_INLINE uint32_t inc(uint32_t a) {
    uint32_t r = (a + 1) & kMask<W>;
    flags();  // CF stays: it must be worked out before the kind changes
    set_lazy(W ? kLazyInc16 : kLazyInc8, a, 0, r);
    return r;
  }
  template <bool W>
  KORVEN_INLINE uint32_t dec(uint32_t a) {
    uint32_t r = (a - 1) & kMask<W>;
    flags();
    set_lazy(W ? kLazyDec16 : kLazyDec8, a, 0, r);
    return r;
  }

  // Shifts and rotates, one bit at a time as the 8086's microcode does: the count is not cut
  // (a count of 32 to 255 runs that many steps), and OF and AF are those of the last step. A
  // count of 0 changes nothing, flags included.
  template <bool W>
  KORVEN_INLINE uint32_t shift(int op, uint32_t v, unsigned count) {
    if (count == 0) return v;
    constexpr uint32_t kTop = kSign<W>;
    // Only RCL and RCR read CF; the others set it at each step.
    bool cf = (op == 2 || op == 3) ? flag(kCF) : false, of = false;
    for (unsigned i = 0; i < count; ++i) {
      switch (op) {
      case 0:  // ROL
        cf = (v & kTop) != 0;
        v = ((v << 1) | (cf ? 1 : 0)) & kMask<W>;
        of = ((v & kTop) != 0) != cf;
        break;
      case 1:  // ROR
        cf = (v & 1) != 0;
        v = (v >> 1) | (cf ? kTop : 0);
        of = ((v ^ (v << 1)) & kTop) != 0;
        break;
      case 2: {  // RCL
        bool out = (v & kTop) != 0;
        v = ((v << 1) | (cf ? 1 : 0)) & kMask<W>;
        cf = out;
        of = ((v & kTop) != 0) != cf;
        break;
      }
      case 3: {  // RCR
        bool out = (v & 1) != 0;
        v = (v >> 1) | (cf ? kTop : 0);
        cf = out;
        of = ((v ^ (v << 1)) & kTop) != 0;
        break;
      }
      case 4:  // SHL
      case 6:  // SETMO's shifter path; the result is replaced below
        cf = (v & kTop) != 0;
        v = (v << 1) & kMask<W>;
        of = ((v & kTop) != 0) != cf;
        break;
      case 5:  // SHR
        cf = (v & 1) != 0;
        of = (v & kTop) != 0;
        v >>= 1;
        break;
      default:  // SAR
        cf = (v & 1) != 0;
        of = false;
        v = (v >> 1) | (v & kTop);
        break;
      }
    }
    uint16_t f = uint16_t((cf ? kCF : 0) | (of ? kOF : 0));
    if (op < 4) {
      // Rotates change CF and OF only.
      flags() = uint16_t((flags() & ~(kCF | kOF)) | f);
      return v;
    }
    if (op == 6) {
      // SETMO/SETMOC (reg 6, undocumented): the operand becomes all ones; the flags are those
      // of the result with CF, OF and AF clear, as recorded.
      v = kMask<W>;
      set_arith(szp<W>(v));
      return v;
    }
    // The shifts: SZP of the result; AF, left undefined by Intel, is recorded as bit 4 of the
    // result after SHL and clear after SHR and SAR.
    set_arith(uint16_t(f | szp<W>(v) | (op == 4 ? (v & kAF) : 0)));
    return v;
  }

  template <bool W>
  KORVEN_INLINE void group2(unsigned count) {
    uint32_t v = get_rm<W>();
    set_rm<W>(shift<W>(reg, v, count));
  }

  // --- Multiplication and division ------------------------------------------------------------
  //
  // The 8086 multiplies and divides in microcode, a bit per step, and its undefined flags are
  // what the last ALU step of that routine left. The routines below follow those steps (as
  // Intel's patent 4,363,091 describes the microcode, and as the recorded vectors confirm) on
  // three internal registers: A the high half, C the low half, B the operand. The internal flag
  // F1 starts set under a REP prefix and flips with each negated operand; a set F1 negates the
  // result, which is why REP inverts the sign of IMUL's product and IDIV's quotient.

  template <bool W>
  KORVEN_INLINE static uint32_t rcl(uint32_t v, bool& carry) {
    bool out = (v & kSign<W>) != 0;
    v = ((v << 1) | (carry ? 1 : 0)) & kMask<W>;
    carry = out;
    return v;
  }
  template <bool W>
  KORVEN_INLINE static uint32_t rcr(uint32_t v, bool& carry) {
    bool out = (v & 1) != 0;
    v = (v >> 1) | (carry ? kSign<W> : 0);
    carry = out;
    return v;
  }
  // A subtraction step whose flags the routine may keep: all six, as SUB sets them.
  template <bool W>
  KORVEN_INLINE static uint16_t trial_sub(uint32_t a, uint32_t b, uint32_t& r) {
    uint32_t full = a - b;
    r = full & kMask<W>;
    return sub_flags<W>(a, b, full);
  }
  // Negates B when it is negative, flipping F1.
  template <bool W>
  KORVEN_INLINE static void make_positive(uint32_t& b, bool& f1) {
    if (b & kSign<W>) {
      b = (0 - b) & kMask<W>;
      f1 = !f1;
    }
  }
  // Negates the double-width A:C, flipping F1.
  template <bool W>
  KORVEN_INLINE static void negate_pair(uint32_t& a, uint32_t& c, bool& f1) {
    bool borrow = c != 0;
    c = (0 - c) & kMask<W>;
    a = borrow ? (~a & kMask<W>) : ((0 - a) & kMask<W>);
    f1 = !f1;
  }

  template <bool W>
  KORVEN_INLINE void multiply(bool is_signed) {
    uint32_t b = get_rm<W>();
    uint32_t cc = get_reg<W>(0);  // AL or AX
    bool carry = (cc & kSign<W>) != 0;
    bool f1 = rep != 0 && !is186();  // the 80186's microcode ignores the prefix
    if (is_signed) {
      if (carry) {
        cc = (0 - cc) & kMask<W>;
        f1 = !f1;
      }
      make_positive<W>(b, f1);
    }
    // The shift-and-add loop.
    uint32_t a = 0;
    cc = rcr<W>(cc, carry);
    for (int i = 0; i < kBits<W>; ++i) {
      if (carry) {
        uint32_t sum = a + b;
        carry = sum > kMask<W>;
        a = sum & kMask<W>;
      }
      a = rcr<W>(a, carry);
      cc = rcr<W>(cc, carry);
    }
    if (f1) {
      negate_pair<W>(a, cc, f1);
      make_positive<W>(b, f1);
    }
    // The flags: of the high half, or for IMUL of the high half plus the low half's sign (0
    // exactly when the product fits the low half); CF and OF say it does not.
    uint32_t sigma = a;
    uint16_t af = 0;
    if (is_signed) {
      uint32_t low_sign = (cc & kSign<W>) ? 1 : 0;
      sigma = (a + low_sign) & kMask<W>;
      af = (a ^ sigma) & kAF;
    }
    set_arith(uint16_t(af | szp<W>(sigma) | (sigma != 0 ? kCF | kOF : 0)));
    if constexpr (W) {
      c.regs_[kAX] = uint16_t(cc);
      c.regs_[kDX] = uint16_t(a);
    } else {
      c.regs_[kAX] = uint16_t(a << 8 | cc);
    }
  }

  // The restoring division loop on A:C by B; false when the quotient does not fit (the first
  // trial subtraction does not borrow), with the flags of that subtraction left for the
  // interrupt to push. `carry` is left as the routine's final carry.
  template <bool W>
  KORVEN_INLINE bool divide_loop(uint32_t& a, uint32_t& cc, uint32_t b, bool& carry) {
    uint32_t sigma;
    uint16_t f = trial_sub<W>(a, b, sigma);
    set_arith(f);
    carry = (f & kCF) != 0;
    if (!carry) return false;
    for (int i = 0; i < kBits<W>; ++i) {
      cc = rcl<W>(cc, carry);
      a = rcl<W>(a, carry);
      f = trial_sub<W>(a, b, sigma);
      if (carry) {
        carry = false;
        a = sigma;
      } else {
        set_arith(f);
        carry = (f & kCF) != 0;
        if (!carry) a = sigma;
      }
    }
    cc = rcl<W>(cc, carry);
    carry = (cc & kSign<W>) != 0;
    set_flag(kCF, carry);
    return true;
  }

  // DIV and IDIV; a quotient that does not fit (a divisor of 0 among them) raises interrupt 0
  // with IP past the instruction, as the 8086 pushes it.
  template <bool W>
  KORVEN_INLINE void divide(bool is_signed) {
    uint32_t b = get_rm<W>();
    uint32_t a, cc;
    if constexpr (W) {
      a = c.regs_[kDX];
      cc = c.regs_[kAX];
    } else {
      a = c.regs_[kAX] >> 8;
      cc = c.regs_[kAX] & 0xFF;
    }
    const uint32_t high = a;
    bool f1 = rep != 0 && !is186();  // the 80186's microcode ignores the prefix
    bool carry = (a & kSign<W>) != 0;
    if (is_signed) {
      if (carry) negate_pair<W>(a, cc, f1);
      make_positive<W>(b, f1);
    }
    if (!divide_loop<W>(a, cc, b, carry)) {
      divide_error();
      return;
    }
    uint32_t quotient = ~cc & kMask<W>;
    if (is_signed) {
      if (!carry) {
        divide_error();
        return;
      }
      if (high & kSign<W>) a = (0 - a) & kMask<W>;  // the remainder takes the dividend's sign
      quotient = f1 ? ((cc + 1) & kMask<W>) : (~cc & kMask<W>);
      set_flag(kCF | kOF, false);
    }
    if constexpr (W) {
      c.regs_[kAX] = uint16_t(quotient);
      c.regs_[kDX] = uint16_t(a);
    } else {
      c.regs_[kAX] = uint16_t(a << 8 | quotient);
    }
  }

  template <bool W>
  KORVEN_INLINE void group3() {
    modrm();
    switch (reg) {
    case 0:
    case 1: {  // TEST (reg 1 is an alias)
      uint32_t a = get_rm<W>();
      uint32_t b = W ? fetch16() : fetch8();
      logic<W>(a & b);
      break;
    }
    case 2:
      set_rm<W>(~get_rm<W>() & kMask<W>);
      break;
    case 3:
      set_rm<W>(sub<W>(0, get_rm<W>(), 0));
      break;
    case 4:
      multiply<W>(false);
      break;
    case 5:
      multiply<W>(true);
      break;
    case 6:
      divide<W>(false);
      break;
    default:
      divide<W>(true);
      break;
    }
  }

  // --- String instructions ---------------------------------------------------------------------

  template <bool W>
  KORVEN_INLINE void advance(int index) {
    c.regs_[index] = uint16_t(c.regs_[index] + (flag(kDF) ? -(W ? 2 : 1) : (W ? 2 : 1)));
  }

  // One element of MOVS (A4), CMPS (A6), STOS (AA), LODS (AC), SCAS (AE), INS (6C), OUTS (6E).
  template <bool W, uint8_t op>
  KORVEN_INLINE void string_element() {
    uint16_t es = c.sregs_[kES];
    switch (op) {
    case 0xA4:
      write<W>(es, c.regs_[kDI], read<W>(data_segment(), c.regs_[kSI]));
      advance<W>(kSI), advance<W>(kDI);
      break;
    case 0xA6:
      sub<W>(read<W>(data_segment(), c.regs_[kSI]), read<W>(es, c.regs_[kDI]), 0);
      advance<W>(kSI), advance<W>(kDI);
      break;
    case 0xAA:
      write<W>(es, c.regs_[kDI], get_reg<W>(0));
      advance<W>(kDI);
      break;
    case 0xAC:
      set_reg<W>(0, read<W>(data_segment(), c.regs_[kSI]));
      advance<W>(kSI);
      break;
    case 0xAE:
      sub<W>(get_reg<W>(0), read<W>(es, c.regs_[kDI]), 0);
      advance<W>(kDI);
      break;
    case 0x6C: {
      uint32_t v = port_in(c.regs_[kDX]);
      if (W) v |= uint32_t(port_in(uint16_t(c.regs_[kDX] + 1))) << 8;
      write<W>(es, c.regs_[kDI], v);
      advance<W>(kDI);
      break;
    }
    default: {
      uint32_t v = read<W>(data_segment(), c.regs_[kSI]);
      port_out(c.regs_[kDX], uint8_t(v));
      if (W) port_out(uint16_t(c.regs_[kDX] + 1), uint8_t(v >> 8));
      advance<W>(kSI);
      break;
    }
    }
  }

  // With a REP prefix the element repeats while CX is not 0 (CMPS and SCAS also stop on ZF:
  // F3h while equal, F2h while not). Each element counts as an instruction; when the budget
  // runs out between elements, CS:IP goes back to the first prefix so that the next run()
  // resumes the instruction with all its prefixes.
  template <bool W, uint8_t op>
  KORVEN_INLINE void string_op() {
    if (!rep) {
      string_element<W, op>();
      return;
    }
    const bool compares = op == 0xA6 || op == 0xAE;
    bool first = true;
    while (c.regs_[kCX] != 0) {
      if (!first) {
        if (executed >= end) {
          ip = start_ip;
          return;
        }
        ++executed;
      }
      first = false;
      string_element<W, op>();
      --c.regs_[kCX];
      if (compares && flag(kZF) != (rep == 0xF3)) break;
    }
  }

  // --- Control transfer ------------------------------------------------------------------------

  KORVEN_INLINE bool condition(uint8_t code) {
    // JZ and JNZ, the most common, read ZF straight from a pending result.
    if ((code >> 1) == 2 && c.lazy_ != kLazyNone) {
      uint32_t mask = (c.lazy_ & 1) ? 0xFF : 0xFFFF;  // the 8-bit kinds are odd
      return ((c.lazy_r_ & mask) == 0) != ((code & 1) != 0);
    }
    const uint16_t f = flags();
    bool result;
    switch (code >> 1) {
    case 0:
      result = f & kOF;
      break;
    case 1:
      result = f & kCF;
      break;
    case 2:
      result = f & kZF;
      break;
    case 3:
      result = f & (kCF | kZF);
      break;
    case 4:
      result = f & kSF;
      break;
    case 5:
      result = f & kPF;
      break;
    case 6:
      result = ((f & kSF) != 0) != ((f & kOF) != 0);
      break;
    default:
      result = (f & kZF) || (((f & kSF) != 0) != ((f & kOF) != 0));
      break;
    }
    return result != ((code & 1) != 0);
  }

  KORVEN_INLINE void jump_short(bool taken) {
    int8_t d = int8_t(fetch8());
    if (taken) ip = uint16_t(ip + d);
  }

  KORVEN_INLINE void far_return(uint16_t release) {
    ip = pop();
    set_cs(pop());
    c.regs_[kSP] = uint16_t(c.regs_[kSP] + release);
  }

  KORVEN_INLINE void invalid() {
    ip = start_ip;
    --executed;
    c.event_ = CpuStop::kInvalid;
    end = slice = executed;
  }

  // FE with reg 2 to 7 (undocumented): CALL, JMP and PUSH of a byte operand. What they do was
  // worked out from recordings of a real 8086 (the undefined-form vectors of the same suite):
  // a near target is the byte with FFh above it, or for a register the byte and the other half
  // of its register pair above it; a far target takes the same byte for the segment, read in the
  // default segment whatever the prefix; a pushed byte has FFh above it.
  KORVEN_INLINE void group4_byte_forms() {
    switch (reg) {
    case 2:
    case 4: {
      uint16_t target;
      if (mod == 3) {
        target = uint16_t(get_reg<false>(rm) | get_reg<false>(rm ^ 4) << 8);
      } else {
        target = uint16_t(0xFF00 | read<false>(ea_seg, ea));
      }
      if (reg == 2) push(ip);
      ip = target;
      break;
    }
    case 3:
    case 5: {
      uint16_t to_ip, to_cs;
      if (mod == 3) {
        to_ip = uint16_t(start_ip - 4);
        to_cs = uint16_t(0xFF00 | mem8(uint32_t(c.sregs_[kDS]) * 16 + 4));
      } else {
        to_ip = uint16_t(0xFF00 | read<false>(ea_seg, ea));
        const bool stack_based = rm == 2 || rm == 3 || (rm == 6 && mod != 0);
        to_cs = uint16_t(0xFF00 | read<false>(c.sregs_[stack_based ? kSS : kDS], ea));
      }
      if (reg == 3) {
        // With a register operand only the low bytes of CS and IP reach the stack.
        uint16_t push_cs = mod == 3 ? uint16_t(c.sregs_[kCS] & 0xFF) : c.sregs_[kCS];
        uint16_t push_ip = mod == 3 ? uint16_t(ip & 0xFF) : ip;
        push(push_cs);
        push(push_ip);
      }
      set_cs(to_cs);
      ip = to_ip;
      break;
    }
    default: {  // PUSH: SP moves before the operand is read
      c.regs_[kSP] = uint16_t(c.regs_[kSP] - 2);
      uint16_t v = uint16_t(0xFF00 | get_rm<false>());
      seg_write16(c.sregs_[kSS], c.regs_[kSP], v);
      break;
    }
    }
  }

  KORVEN_INLINE void group5() {
    modrm();
    switch (reg) {
    case 0:
      set_rm<true>(inc<true>(get_rm<true>()));
      break;
    case 1:
      set_rm<true>(dec<true>(get_rm<true>()));
      break;
    case 2: {
      uint16_t target = uint16_t(get_rm<true>());
      push(ip);
      ip = target;
      break;
    }
    case 4:
      ip = uint16_t(get_rm<true>());
      break;
    case 3:
    case 5: {
      uint16_t to_ip, to_cs;
      if (mod == 3) {
        // A register has no second word: the microcode takes IP from a stale internal
        // register (4 below the instruction, as recorded) and CS from offset 4 of the data
        // segment (or the prefix's).
        to_ip = uint16_t(start_ip - 4);
        to_cs = seg_read16(data_segment(), 4);
      } else {
        to_ip = seg_read16(ea_seg, ea);
        to_cs = seg_read16(ea_seg, uint16_t(ea + 2));
      }
      if (reg == 3) {
        push(c.sregs_[kCS]);
        push(ip);
      }
      set_cs(to_cs);
      ip = to_ip;
      break;
    }
    default: {  // 6 and its alias 7: PUSH; SP moves first, so PUSH SP pushes the new SP
      c.regs_[kSP] = uint16_t(c.regs_[kSP] - 2);
      uint16_t v = uint16_t(get_rm<true>());
      seg_write16(c.sregs_[kSS], c.regs_[kSP], v);
      break;
    }
    }
  }

  // --- Decimal adjustments ---------------------------------------------------------------------

  // DAA and DAS. The 8086 decides the high-digit correction on the AL it started with (above 99h)
  // or CF; OF, undefined by Intel, is that of the addition or subtraction of the corrections.
  KORVEN_INLINE void decimal_adjust(bool subtract) {
    uint8_t al = uint8_t(c.regs_[kAX]);
    const uint8_t old_al = al;
    const bool old_cf = flag(kCF);
    bool af = false, cf = false;
    uint8_t correction = 0;
    if ((al & 0x0F) > 9 || flag(kAF)) {
      correction = 6;
      af = true;
    }
    // DAS on the 8086 compares the starting AL with 9Fh instead of 99h when AF is set, as
    // recorded; DAA's vectors show 99h either way.
    if (old_al > (subtract && flag(kAF) ? 0x9F : 0x99) || old_cf) {
      correction = uint8_t(correction + 0x60);
      cf = true;
    }
    uint8_t r = subtract ? uint8_t(al - correction) : uint8_t(al + correction);
    bool of = subtract ? ((al ^ correction) & (al ^ r) & 0x80) != 0
                       : ((r ^ al) & (r ^ correction) & 0x80) != 0;
    c.regs_[kAX] = uint16_t((c.regs_[kAX] & 0xFF00) | r);
    set_arith(uint16_t(szp<false>(r) | (af ? kAF : 0) | (cf ? kCF : 0) | (of ? kOF : 0)));
  }

  // AAA and AAS: on the 8086 the correction of 6 does not carry into AH (AH moves by one);
  // SF, ZF, PF and OF, undefined by Intel, are those of the corrected AL before its high digit
  // is cleared.
  KORVEN_INLINE void ascii_adjust(bool subtract) {
    uint8_t al = uint8_t(c.regs_[kAX]);
    uint8_t ah = uint8_t(c.regs_[kAX] >> 8);
    bool adjust = (al & 0x0F) > 9 || flag(kAF);
    uint8_t r = al;
    bool of = false;
    if (adjust) {
      r = subtract ? uint8_t(al - 6) : uint8_t(al + 6);
      of = subtract ? ((al ^ 6) & (al ^ r) & 0x80) != 0 : ((r ^ al) & (r ^ 6) & 0x80) != 0;
      ah = subtract ? uint8_t(ah - 1) : uint8_t(ah + 1);
    }
    c.regs_[kAX] = uint16_t(ah << 8 | (r & 0x0F));
    set_arith(uint16_t(szp<false>(r) | (adjust ? kAF | kCF : 0) | (of ? kOF : 0)));
  }

  KORVEN_INLINE void aam(uint8_t base) {
    if (base == 0) {
      // AAM divides with the same microcode as DIV: its first trial subtraction, 0 - 0, finds
      // that the quotient does not fit, and leaves its flags.
      set_arith(kZF | kPF);
      divide_error();
      return;
    }
    uint8_t al = uint8_t(c.regs_[kAX]);
    uint8_t q = uint8_t(al / base), r = uint8_t(al % base);
    c.regs_[kAX] = uint16_t(q << 8 | r);
    set_arith(szp<false>(r));
  }

  KORVEN_INLINE void aad(uint8_t base) {
    uint8_t al = uint8_t(c.regs_[kAX]);
    uint8_t ah = uint8_t(c.regs_[kAX] >> 8);
    // The 8086 adds AH * base to AL with its adder: CF, AF and OF are those of that addition.
    uint8_t r = uint8_t(add<false>(al, uint8_t(ah * base), 0));
    c.regs_[kAX] = r;
  }

  // --- The 80186's additions ---------------------------------------------------------------------

  template <bool W>
  KORVEN_INLINE void imul_immediate(bool byte_immediate) {
    modrm();
    int32_t a = int16_t(get_rm<true>());
    int32_t b = byte_immediate ? int8_t(fetch8()) : int16_t(fetch16());
    int32_t p = a * b;
    set_reg<true>(reg, uint32_t(p) & 0xFFFF);
    bool wide = p != int16_t(p);
    set_arith(uint16_t(szp<true>(uint32_t(p)) | (wide ? kCF | kOF : 0)));
  }

  KORVEN_INLINE void enter() {
    uint16_t size = fetch16();
    uint8_t level = fetch8() & 31;
    push(c.regs_[kBP]);
    uint16_t frame = c.regs_[kSP];
    if (level > 0) {
      for (int i = 1; i < level; ++i) {
        c.regs_[kBP] = uint16_t(c.regs_[kBP] - 2);
        push(seg_read16(c.sregs_[kSS], c.regs_[kBP]));
      }
      push(frame);
    }
    c.regs_[kBP] = frame;
    c.regs_[kSP] = uint16_t(c.regs_[kSP] - size);
  }

  KORVEN_INLINE void bound() {
    modrm();
    int16_t index = int16_t(c.regs_[reg]);
    int16_t low = int16_t(seg_read16(ea_seg, ea));
    int16_t high = int16_t(seg_read16(ea_seg, uint16_t(ea + 2)));
    if (index < low || index > high) {
      // The 80186 returns to the BOUND itself.
      ip = start_ip;
      interrupt(5);
    }
  }

  inline void execute();
};

KORVEN_INLINE void CpuExec::execute() {
  const bool trap = (c.flags_ & kTF) != 0;
  start_ip = ip;
  seg_override = -1;
  rep = 0;
  inhibit_trap = false;
  ++executed;
  uint16_t* r = c.regs_;
  uint16_t* s = c.sregs_;
  uint8_t op = fetch8();

  // Prefixes are cases of the same switch: each sets its state and dispatches the next byte.
  // The last segment prefix counts; LOCK (F0h and its alias F1h) changes nothing on a machine
  // with one processor.
dispatch:
  switch (op) {
  case 0x26:
  case 0x2E:
  case 0x36:
  case 0x3E:
    seg_override = (op >> 3) & 3;
    op = fetch8();
    goto dispatch;
  case 0xF0:
  case 0xF1:
    op = fetch8();
    goto dispatch;
  case 0xF2:
  case 0xF3:
    rep = op;
    op = fetch8();
    goto dispatch;

    // ALU operations, 00h to 3Fh: rm,reg / reg,rm / accumulator,immediate; reg field = operation.
#define KORVEN_ALU_FAMILY(base, operation) \
  case base + 0:                           \
    alu_rm_reg<false, operation, false>(); \
    break;                                 \
  case base + 1:                           \
    alu_rm_reg<true, operation, false>();  \
    break;                                 \
  case base + 2:                           \
    alu_rm_reg<false, operation, true>();  \
    break;                                 \
  case base + 3:                           \
    alu_rm_reg<true, operation, true>();   \
    break;                                 \
  case base + 4:                           \
    alu_acc_imm<false, operation>();       \
    break;                                 \
  case base + 5:                           \
    alu_acc_imm<true, operation>();        \
    break;
    KORVEN_ALU_FAMILY(0x00, kAdd)
    KORVEN_ALU_FAMILY(0x08, kOr)
    KORVEN_ALU_FAMILY(0x10, kAdc)
    KORVEN_ALU_FAMILY(0x18, kSbb)
    KORVEN_ALU_FAMILY(0x20, kAnd)
    KORVEN_ALU_FAMILY(0x28, kSub)
    KORVEN_ALU_FAMILY(0x30, kXor)
    KORVEN_ALU_FAMILY(0x38, kCmp)
#undef KORVEN_ALU_FAMILY

  case 0x06:
  case 0x0E:
  case 0x16:
  case 0x1E:
    push(s[op >> 3]);
    break;
  case 0x07:
  case 0x17:
  case 0x1F:
    s[op >> 3] = pop();
    if (op == 0x17) inhibit_trap = true;  // no trap between setting SS and SP
    break;
  case 0x0F:
    // POP CS: the 8086 has it; the 80186 has no instruction here.
    if (is186()) {
      invalid();
      break;
    }
    set_cs(pop());
    break;

  case 0x27:
    decimal_adjust(false);
    break;
  case 0x2F:
    decimal_adjust(true);
    break;
  case 0x37:
    ascii_adjust(false);
    break;
  case 0x3F:
    ascii_adjust(true);
    break;

  case 0x40:
  case 0x41:
  case 0x42:
  case 0x43:
  case 0x44:
  case 0x45:
  case 0x46:
  case 0x47:
    r[op & 7] = uint16_t(inc<true>(r[op & 7]));
    break;
  case 0x48:
  case 0x49:
  case 0x4A:
  case 0x4B:
  case 0x4C:
  case 0x4D:
  case 0x4E:
  case 0x4F:
    r[op & 7] = uint16_t(dec<true>(r[op & 7]));
    break;
  case 0x50:
  case 0x51:
  case 0x52:
  case 0x53:
  case 0x54:
  case 0x55:
  case 0x56:
  case 0x57:
    // PUSH SP pushes SP as it is after the push, on the 8086 and the 80186.
    r[kSP] = uint16_t(r[kSP] - 2);
    seg_write16(s[kSS], r[kSP], r[op & 7]);
    break;
  case 0x58:
  case 0x59:
  case 0x5A:
  case 0x5B:
  case 0x5C:
  case 0x5D:
  case 0x5E:
  case 0x5F:
    r[op & 7] = pop();  // POP SP: SP takes the word read
    break;

  case 0x60:
  case 0x61:
  case 0x62:
  case 0x63:
  case 0x64:
  case 0x65:
  case 0x66:
  case 0x67:
  case 0x68:
  case 0x69:
  case 0x6A:
  case 0x6B:
  case 0x6C:
  case 0x6D:
  case 0x6E:
  case 0x6F:
    if (!is186()) {
      // The 8086 decodes 60h-6Fh as 70h-7Fh.
      jump_short(condition(op & 0x0F));
      break;
    }
    switch (op) {
    case 0x60: {
      uint16_t sp = r[kSP];
      for (int i = 0; i < 8; ++i) push(i == kSP ? sp : r[i]);
      break;
    }
    case 0x61:
      for (int i = 7; i >= 0; --i) {
        uint16_t v = pop();
        if (i != kSP) r[i] = v;
      }
      break;
    case 0x62:
      bound();
      break;
    case 0x68:
      push(fetch16());
      break;
    case 0x69:
      imul_immediate<true>(false);
      break;
    case 0x6A:
      push(uint16_t(int8_t(fetch8())));
      break;
    case 0x6B:
      imul_immediate<true>(true);
      break;
    case 0x6C:
      string_op<false, 0x6C>();
      break;
    case 0x6D:
      string_op<true, 0x6C>();
      break;
    case 0x6E:
      string_op<false, 0x6E>();
      break;
    case 0x6F:
      string_op<true, 0x6E>();
      break;
    default:
      invalid();
      break;  // 63h-67h: no instruction of the 80186
    }
    break;

  case 0x70:
  case 0x71:
  case 0x72:
  case 0x73:
  case 0x74:
  case 0x75:
  case 0x76:
  case 0x77:
  case 0x78:
  case 0x79:
  case 0x7A:
  case 0x7B:
  case 0x7C:
  case 0x7D:
  case 0x7E:
  case 0x7F:
    jump_short(condition(op & 0x0F));
    break;

  case 0x80:
  case 0x82: {  // 82h is an alias of 80h
    modrm();
    uint32_t a = get_rm<false>();
    uint32_t v = alu<false>(reg, a, fetch8());
    if (reg != kCmp) set_rm<false>(v);
    break;
  }
  case 0x81:
  case 0x83: {
    modrm();
    uint32_t a = get_rm<true>();
    uint32_t b = op == 0x81 ? fetch16() : uint16_t(int8_t(fetch8()));
    uint32_t v = alu<true>(reg, a, b);
    if (reg != kCmp) set_rm<true>(v);
    break;
  }
  case 0x84:
    modrm(), logic<false>(get_rm<false>() & get_reg<false>(reg));
    break;
  case 0x85:
    modrm(), logic<true>(get_rm<true>() & get_reg<true>(reg));
    break;
  case 0x86: {
    modrm();
    uint32_t a = get_rm<false>();
    set_rm<false>(get_reg<false>(reg));
    set_reg<false>(reg, a);
    break;
  }
  case 0x87: {
    modrm();
    uint32_t a = get_rm<true>();
    set_rm<true>(get_reg<true>(reg));
    set_reg<true>(reg, a);
    break;
  }
  case 0x88:
    modrm(), set_rm<false>(get_reg<false>(reg));
    break;
  case 0x89:
    modrm(), set_rm<true>(get_reg<true>(reg));
    break;
  case 0x8A:
    modrm(), set_reg<false>(reg, get_rm<false>());
    break;
  case 0x8B:
    modrm(), set_reg<true>(reg, get_rm<true>());
    break;
  case 0x8C:
    // reg 4-7 name ES, CS, SS and DS again: the 8086 reads two bits of the field.
    modrm(), set_rm<true>(s[reg & 3]);
    break;
  case 0x8D:
    // LEA with a register operand loads the offset computed last.
    modrm(), r[reg] = c.last_ea_;
    break;
  case 0x8E:
    // MOV to a segment register: CS too (8E /1), and reg 4-7 alias 0-3.
    modrm();
    s[reg & 3] = uint16_t(get_rm<true>());
    cs_base = uint32_t(s[kCS]) * 16;
    if ((reg & 3) == kSS) inhibit_trap = true;
    break;
  case 0x8F: {
    // POP rm16 for every reg field. The operand's address is worked out before SP moves.
    modrm();
    uint16_t v = pop();
    set_rm<true>(v);
    break;
  }

  case 0x90:
    break;
  case 0x91:
  case 0x92:
  case 0x93:
  case 0x94:
  case 0x95:
  case 0x96:
  case 0x97:
    std::swap(r[kAX], r[op & 7]);
    break;
  case 0x98:
    r[kAX] = uint16_t(int8_t(r[kAX]));
    break;
  case 0x99:
    r[kDX] = (r[kAX] & 0x8000) ? 0xFFFF : 0;
    break;
  case 0x9A: {
    uint16_t offset = fetch16();
    uint16_t segment = fetch16();
    push(s[kCS]);
    push(ip);
    set_cs(segment);
    ip = offset;
    break;
  }
  case 0x9B:
    break;  // WAIT: there is no coprocessor to wait for
  case 0x9C:
    push(flags());
    break;
  case 0x9D:
    c.set_flags(pop());
    break;
  case 0x9E:
    flags() = uint16_t((flags() & 0xFF00) | ((r[kAX] >> 8) & 0xD5) | 0x02);
    break;
  case 0x9F:
    r[kAX] = uint16_t((r[kAX] & 0x00FF) | (flags() & 0xFF) << 8);
    break;

  case 0xA0:
    set_reg<false>(0, read<false>(data_segment(), fetch16()));
    break;
  case 0xA1:
    r[kAX] = seg_read16(data_segment(), fetch16());
    break;
  case 0xA2:
    write<false>(data_segment(), fetch16(), r[kAX]);
    break;
  case 0xA3:
    seg_write16(data_segment(), fetch16(), r[kAX]);
    break;
  case 0xA4:
    string_op<false, 0xA4>();
    break;
  case 0xA5:
    string_op<true, 0xA4>();
    break;
  case 0xA6:
    string_op<false, 0xA6>();
    break;
  case 0xA7:
    string_op<true, 0xA6>();
    break;
  case 0xAA:
    string_op<false, 0xAA>();
    break;
  case 0xAB:
    string_op<true, 0xAA>();
    break;
  case 0xAC:
    string_op<false, 0xAC>();
    break;
  case 0xAD:
    string_op<true, 0xAC>();
    break;
  case 0xAE:
    string_op<false, 0xAE>();
    break;
  case 0xAF:
    string_op<true, 0xAE>();
    break;
  case 0xA8:
    logic<false>(r[kAX] & fetch8());
    break;
  case 0xA9:
    logic<true>(r[kAX] & fetch16());
    break;

  case 0xB0:
  case 0xB1:
  case 0xB2:
  case 0xB3:
  case 0xB4:
  case 0xB5:
  case 0xB6:
  case 0xB7:
    set_reg<false>(op & 7, fetch8());
    break;
  case 0xB8:
  case 0xB9:
  case 0xBA:
  case 0xBB:
  case 0xBC:
  case 0xBD:
  case 0xBE:
  case 0xBF:
    r[op & 7] = fetch16();
    break;

  case 0xC0:
  case 0xC1:
    if (is186()) {
      // Shifts by an immediate; the 80186 cuts every count to 5 bits.
      modrm();
      if (op == 0xC0) {
        uint32_t v = get_rm<false>();
        set_rm<false>(shift<false>(reg, v, fetch8() & 31));
      } else {
        uint32_t v = get_rm<true>();
        set_rm<true>(shift<true>(reg, v, fetch8() & 31));
      }
      break;
    }
    [[fallthrough]];  // on the 8086 C0h and C1h are C2h and C3h
  case 0xC2:
  case 0xC3: {
    uint16_t release = (op & 1) ? 0 : fetch16();
    ip = pop();
    r[kSP] = uint16_t(r[kSP] + release);
    break;
  }
  case 0xC4:
  case 0xC5: {
    // LES and LDS; with a register operand, the pointer at the offset computed last.
    modrm();
    uint16_t offset = mod == 3 ? c.last_ea_ : ea;
    uint16_t segment = mod == 3 ? data_segment() : ea_seg;
    r[reg] = seg_read16(segment, offset);
    s[op == 0xC4 ? kES : kDS] = seg_read16(segment, uint16_t(offset + 2));
    break;
  }
  case 0xC6:
    modrm(), set_rm<false>(fetch8());
    break;  // every reg field is MOV
  case 0xC7:
    modrm(), set_rm<true>(fetch16());
    break;
  case 0xC8:
  case 0xC9:
    if (is186()) {
      if (op == 0xC8) {
        enter();
      } else {
        r[kSP] = r[kBP];
        r[kBP] = pop();
      }
      break;
    }
    [[fallthrough]];  // on the 8086 C8h and C9h are CAh and CBh
  case 0xCA:
  case 0xCB:
    far_return((op & 1) ? 0 : fetch16());
    break;
  case 0xCC:
    interrupt(3);
    break;
  case 0xCD:
    interrupt(fetch8());
    break;
  case 0xCE:
    if (flag(kOF)) interrupt(4);
    break;
  case 0xCF:
    ip = pop();
    set_cs(pop());
    c.set_flags(pop());
    break;

  case 0xD0:
    modrm(), group2<false>(1);
    break;
  case 0xD1:
    modrm(), group2<true>(1);
    break;
  case 0xD2:
  case 0xD3: {
    modrm();
    unsigned count = r[kCX] & 0xFF;
    if (is186()) count &= 31;
    if (op == 0xD2) {
      group2<false>(count);
    } else {
      group2<true>(count);
    }
    break;
  }
  case 0xD4:
    aam(fetch8());
    break;
  case 0xD5:
    aad(fetch8());
    break;
  case 0xD6:
    set_reg<false>(0, flag(kCF) ? 0xFF : 0x00);
    break;  // SALC (undocumented)
  case 0xD7:
    set_reg<false>(0, read<false>(data_segment(), uint16_t(r[kBX] + (r[kAX] & 0xFF))));
    break;
  case 0xD8:
  case 0xD9:
  case 0xDA:
  case 0xDB:
  case 0xDC:
  case 0xDD:
  case 0xDE:
  case 0xDF:
    // ESC: the 8086 works out the operand's address for a coprocessor; there is none.
    modrm();
    break;

  case 0xE0: {  // LOOPNZ
    r[kCX] = uint16_t(r[kCX] - 1);
    jump_short(r[kCX] != 0 && !flag(kZF));
    break;
  }
  case 0xE1:
    r[kCX] = uint16_t(r[kCX] - 1);
    jump_short(r[kCX] != 0 && flag(kZF));
    break;
  case 0xE2:
    r[kCX] = uint16_t(r[kCX] - 1);
    jump_short(r[kCX] != 0);
    break;
  case 0xE3:
    jump_short(r[kCX] == 0);
    break;
  case 0xE4:
    set_reg<false>(0, port_in(fetch8()));
    break;
  case 0xE5: {
    uint16_t port = fetch8();
    uint16_t low = port_in(port);
    r[kAX] = uint16_t(low | port_in(uint16_t(port + 1)) << 8);
    break;
  }
  case 0xE6:
    port_out(fetch8(), uint8_t(r[kAX]));
    break;
  case 0xE7: {
    uint16_t port = fetch8();
    port_out(port, uint8_t(r[kAX]));
    port_out(uint16_t(port + 1), uint8_t(r[kAX] >> 8));
    break;
  }
  case 0xE8: {
    uint16_t d = fetch16();
    push(ip);
    ip = uint16_t(ip + d);
    break;
  }
  case 0xE9: {
    uint16_t d = fetch16();
    ip = uint16_t(ip + d);
    break;
  }
  case 0xEA: {
    uint16_t offset = fetch16();
    set_cs(fetch16());
    ip = offset;
    break;
  }
  case 0xEB:
    jump_short(true);
    break;
  case 0xEC:
    set_reg<false>(0, port_in(r[kDX]));
    break;
  case 0xED: {
    uint16_t low = port_in(r[kDX]);
    r[kAX] = uint16_t(low | port_in(uint16_t(r[kDX] + 1)) << 8);
    break;
  }
  case 0xEE:
    port_out(r[kDX], uint8_t(r[kAX]));
    break;
  case 0xEF:
    port_out(r[kDX], uint8_t(r[kAX]));
    port_out(uint16_t(r[kDX] + 1), uint8_t(r[kAX] >> 8));
    break;

  case 0xF4:
    c.event_ = CpuStop::kHalted;
    end = slice = executed;
    break;
  case 0xF5:
    flags() ^= kCF;
    break;
  case 0xF6:
    group3<false>();
    break;
  case 0xF7:
    group3<true>();
    break;
  case 0xF8:
    set_flag(kCF, false);
    break;
  case 0xF9:
    set_flag(kCF, true);
    break;
  case 0xFA:
    set_flag(kIF, false);
    break;
  case 0xFB:
    set_flag(kIF, true);
    break;
  case 0xFC:
    set_flag(kDF, false);
    break;
  case 0xFD:
    set_flag(kDF, true);
    break;
  case 0xFE:
    modrm();
    if (reg == 0) {
      set_rm<false>(inc<false>(get_rm<false>()));
    } else if (reg == 1) {
      set_rm<false>(dec<false>(get_rm<false>()));
    } else {
      group4_byte_forms();
    }
    break;
  case 0xFF:
    group5();
    break;
  }

  // The single-step trap follows an instruction that began with TF set, except one that loads
  // SS (so that SS and SP change together).
  if (trap && !inhibit_trap) interrupt(1);
}

// --- The class ---------------------------------------------------------------------------------

Cpu::Cpu(CpuHost& host, CpuModel model)
    : host_(host), model_(model), mem_(new uint8_t[kMemorySize]()) {}

CpuState Cpu::state() const {
  CpuState s;
  std::memcpy(s.regs, regs_, sizeof regs_);
  std::memcpy(s.sregs, sregs_, sizeof sregs_);
  s.ip = ip_;
  s.flags = flags();
  return s;
}

void Cpu::set_state(const CpuState& s) {
  std::memcpy(regs_, s.regs, sizeof regs_);
  std::memcpy(sregs_, s.sregs, sizeof sregs_);
  ip_ = s.ip;
  set_flags(s.flags);
}

uint16_t Cpu::reg(Reg16 r) const { return regs_[r & 7]; }
void Cpu::set_reg(Reg16 r, uint16_t value) { regs_[r & 7] = value; }
uint8_t Cpu::reg8(Reg8 r) const {
  return r < 4 ? uint8_t(regs_[r]) : uint8_t(regs_[(r - 4) & 3] >> 8);
}
void Cpu::set_reg8(Reg8 r, uint8_t value) {
  if (r < 4) {
    regs_[r] = uint16_t((regs_[r] & 0xFF00) | value);
  } else {
    regs_[(r - 4) & 3] = uint16_t((regs_[(r - 4) & 3] & 0x00FF) | value << 8);
  }
}
uint16_t Cpu::sreg(Seg s) const { return sregs_[s & 3]; }
void Cpu::set_sreg(Seg s, uint16_t value) { sregs_[s & 3] = value; }
uint16_t Cpu::ip() const { return ip_; }
void Cpu::set_ip(uint16_t value) { ip_ = value; }
uint16_t Cpu::flags() const {
  if (lazy_ != kLazyNone) materialize();
  return flags_;
}

void Cpu::materialize() const {
  const uint32_t a = lazy_a_, b = lazy_b_, r = lazy_r_;
  uint16_t keep = uint16_t(~kArith), f = 0;
  switch (lazy_) {
  case kLazyAdd8:
    f = add_flags<false>(a, b, r);
    break;
  case kLazyAdd16:
    f = add_flags<true>(a, b, r);
    break;
  case kLazySub8:
    f = sub_flags<false>(a, b, r);
    break;
  case kLazySub16:
    f = sub_flags<true>(a, b, r);
    break;
  case kLazyLogic8:
    f = szp<false>(r);
    break;
  case kLazyLogic16:
    f = szp<true>(r);
    break;
  case kLazyInc8:
    f = inc_flags<false>(a, r), keep |= kCF;
    break;
  case kLazyInc16:
    f = inc_flags<true>(a, r), keep |= kCF;
    break;
  case kLazyDec8:
    f = dec_flags<false>(a, r), keep |= kCF;
    break;
  case kLazyDec16:
    f = dec_flags<true>(a, r), keep |= kCF;
    break;
  default:
    return;
  }
  flags_ = uint16_t((flags_ & keep) | f);
  lazy_ = kLazyNone;
}
// Bits 12-15 always read as set and bit 1 as set; bits 3 and 5 as clear.
void Cpu::set_flags(uint16_t value) {
  lazy_ = kLazyNone;
  flags_ = uint16_t((value & 0x0FD5) | 0xF002);
}

uint8_t* Cpu::memory() { return mem_.get(); }
const uint8_t* Cpu::memory() const { return mem_.get(); }
uint8_t Cpu::read8(uint32_t linear) const { return mem8(linear); }
uint16_t Cpu::read16(uint16_t segment, uint16_t offset) const {
  return seg_read16(segment, offset);
}
void Cpu::write8(uint32_t linear, uint8_t value) { put8(linear, value); }
void Cpu::write16(uint16_t segment, uint16_t offset, uint16_t value) {
  seg_write16(segment, offset, value);
}

CpuStop Cpu::run(uint64_t budget) {
  end_ = budget > UINT64_MAX - executed_ ? UINT64_MAX : executed_ + budget;
  requested_ = false;
  event_ = CpuStop::kBudget;
  CpuExec exec(*this);
  // The inner loop runs instructions up to a slice's end and checks nothing else; while a break
  // is set, a slice is one instruction and the break is checked between them. A break at CS:IP
  // as run() begins is where the last run stopped: it is passed over.
  bool first = true;
  while (exec.executed < exec.end) {
    exec.slice = exec.end;
    if (break_count_ != 0) {
      uint32_t at = linear(sregs_[kCS], exec.ip);
      if (!first && (breaks_[at >> 3] & (1 << (at & 7)))) {
        event_ = CpuStop::kBreak;
        break;
      }
      exec.slice = exec.executed + 1;
    }
    first = false;
    while (exec.executed < exec.slice) exec.execute();
  }
  exec.store();
  // HLT, an invalid opcode and stop() end the loop by moving its end to where it is.
  if (requested_) {
    requested_ = false;
    return CpuStop::kRequested;
  }
  return event_;
}

void Cpu::stop() {
  requested_ = true;
  end_ = executed_;
}
uint64_t Cpu::executed() const { return executed_; }
void Cpu::charge(uint64_t instructions) {
  executed_ = instructions > UINT64_MAX - executed_ ? UINT64_MAX : executed_ + instructions;
}

void Cpu::set_break(uint32_t linear, bool on) {
  linear &= kAddressMask;
  if (breaks_.empty()) {
    if (!on) return;
    breaks_.assign(kMemorySize / 8, 0);
  }
  uint8_t& byte = breaks_[linear >> 3];
  uint8_t bit = uint8_t(1 << (linear & 7));
  if (on && !(byte & bit)) {
    byte |= bit;
    ++break_count_;
  } else if (!on && (byte & bit)) {
    byte &= uint8_t(~bit);
    --break_count_;
  }
}

void Cpu::clear_breaks() {
  breaks_.clear();
  break_count_ = 0;
}

void Cpu::enable_journal(bool on) { journal_on_ = on; }
std::vector<Cpu::Undo>& Cpu::journal() { return journal_; }

}  // namespace korven
