#include "dis/decoder.h"

#include <iterator>

namespace korven::dis {
namespace {

// What an operand is, as the opcode gives it. E: the ModRM rm field (register or memory), G: the
// ModRM reg field as a general register, S: the reg field as a segment register, Z: a register in
// the opcode's low three bits, I: an immediate (Is: a byte the 8086 sign-extends), J: a relative
// target, Ap: a far address, O: a direct address with no ModRM byte, M: memory only.
enum class A : uint8_t {
  kNo,
  kEb,
  kEw,
  kGb,
  kGw,
  kSw,
  kIb,
  kIw,
  kIs,
  kAL,
  kAX,
  kCL,
  kDX,
  kOne,
  kThree,
  kJb,
  kJw,
  kAp,
  kOb,
  kOw,
  kZb,
  kZw,
  kSeg,
  kM,
  kEsc,
};

// Which of an opcode's encodings KORVEN writes. kMemory: only with a memory operand (the register
// form of that opcode is another opcode's in KORVEN); kRegister: only with a register operand;
// kSpecial: the decoder looks at the operands (see korven_writes).
enum class K : uint8_t { kNever, kAlways, kMemory, kRegister, kSpecial };

enum Group : uint8_t { kNoGroup, kArith, kShift, kUnary, kIncDec, kIndirect, kPop, kMovImm };

struct Entry {
  const char* mnemonic;
  A a, b;
  K korven;
  Flow flow = Flow::kNext;
  Group group = kNoGroup;
  bool prefix = false;
  bool defined = true;
};

constexpr Flow kB = Flow::kBranch;

// Every one-byte opcode, as an 8086 reads it. The aliases (60-6F, 82, C0, C1, C8, C9, F1) do
// what the documented opcode beside them does; KORVEN writes only the documented one.
// clang-format off
constexpr Entry kOpcodes[256] = {
  /* 00 */ {"ADD", A::kEb, A::kGb, K::kAlways}, {"ADD", A::kEw, A::kGw, K::kAlways},
           {"ADD", A::kGb, A::kEb, K::kMemory}, {"ADD", A::kGw, A::kEw, K::kMemory},
           {"ADD", A::kAL, A::kIb, K::kNever},  {"ADD", A::kAX, A::kIw, K::kNever},
           {"PUSH", A::kSeg, A::kNo, K::kAlways}, {"POP", A::kSeg, A::kNo, K::kAlways},
  /* 08 */ {"OR", A::kEb, A::kGb, K::kAlways}, {"OR", A::kEw, A::kGw, K::kAlways},
           {"OR", A::kGb, A::kEb, K::kMemory}, {"OR", A::kGw, A::kEw, K::kMemory},
           {"OR", A::kAL, A::kIb, K::kNever},  {"OR", A::kAX, A::kIw, K::kNever},
           {"PUSH", A::kSeg, A::kNo, K::kAlways}, {"POP", A::kSeg, A::kNo, K::kNever},
  /* 10 */ {"ADC", A::kEb, A::kGb, K::kAlways}, {"ADC", A::kEw, A::kGw, K::kAlways},
           {"ADC", A::kGb, A::kEb, K::kMemory}, {"ADC", A::kGw, A::kEw, K::kMemory},
           {"ADC", A::kAL, A::kIb, K::kNever},  {"ADC", A::kAX, A::kIw, K::kNever},
           {"PUSH", A::kSeg, A::kNo, K::kAlways}, {"POP", A::kSeg, A::kNo, K::kAlways},
  /* 18 */ {"SBB", A::kEb, A::kGb, K::kAlways}, {"SBB", A::kEw, A::kGw, K::kAlways},
           {"SBB", A::kGb, A::kEb, K::kMemory}, {"SBB", A::kGw, A::kEw, K::kMemory},
           {"SBB", A::kAL, A::kIb, K::kNever},  {"SBB", A::kAX, A::kIw, K::kNever},
           {"PUSH", A::kSeg, A::kNo, K::kAlways}, {"POP", A::kSeg, A::kNo, K::kAlways},
  /* 20 */ {"AND", A::kEb, A::kGb, K::kAlways}, {"AND", A::kEw, A::kGw, K::kAlways},
           {"AND", A::kGb, A::kEb, K::kMemory}, {"AND", A::kGw, A::kEw, K::kMemory},
           {"AND", A::kAL, A::kIb, K::kNever},  {"AND", A::kAX, A::kIw, K::kNever},
           {"ES:", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"DAA", A::kNo, A::kNo, K::kAlways},
  /* 28 */ {"SUB", A::kEb, A::kGb, K::kAlways}, {"SUB", A::kEw, A::kGw, K::kAlways},
           {"SUB", A::kGb, A::kEb, K::kMemory}, {"SUB", A::kGw, A::kEw, K::kMemory},
           {"SUB", A::kAL, A::kIb, K::kNever},  {"SUB", A::kAX, A::kIw, K::kNever},
           {"CS:", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"DAS", A::kNo, A::kNo, K::kAlways},
  /* 30 */ {"XOR", A::kEb, A::kGb, K::kAlways}, {"XOR", A::kEw, A::kGw, K::kAlways},
           {"XOR", A::kGb, A::kEb, K::kMemory}, {"XOR", A::kGw, A::kEw, K::kMemory},
           {"XOR", A::kAL, A::kIb, K::kNever},  {"XOR", A::kAX, A::kIw, K::kNever},
           {"SS:", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"AAA", A::kNo, A::kNo, K::kAlways},
  /* 38 */ {"CMP", A::kEb, A::kGb, K::kAlways}, {"CMP", A::kEw, A::kGw, K::kAlways},
           {"CMP", A::kGb, A::kEb, K::kMemory}, {"CMP", A::kGw, A::kEw, K::kMemory},
           {"CMP", A::kAL, A::kIb, K::kNever},  {"CMP", A::kAX, A::kIw, K::kNever},
           {"DS:", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"AAS", A::kNo, A::kNo, K::kAlways},
  /* 40 */ {"INC", A::kZw, A::kNo, K::kAlways}, {"INC", A::kZw, A::kNo, K::kAlways},
           {"INC", A::kZw, A::kNo, K::kAlways}, {"INC", A::kZw, A::kNo, K::kAlways},
           {"INC", A::kZw, A::kNo, K::kAlways}, {"INC", A::kZw, A::kNo, K::kAlways},
           {"INC", A::kZw, A::kNo, K::kAlways}, {"INC", A::kZw, A::kNo, K::kAlways},
  /* 48 */ {"DEC", A::kZw, A::kNo, K::kAlways}, {"DEC", A::kZw, A::kNo, K::kAlways},
           {"DEC", A::kZw, A::kNo, K::kAlways}, {"DEC", A::kZw, A::kNo, K::kAlways},
           {"DEC", A::kZw, A::kNo, K::kAlways}, {"DEC", A::kZw, A::kNo, K::kAlways},
           {"DEC", A::kZw, A::kNo, K::kAlways}, {"DEC", A::kZw, A::kNo, K::kAlways},
  /* 50 */ {"PUSH", A::kZw, A::kNo, K::kAlways}, {"PUSH", A::kZw, A::kNo, K::kAlways},
           {"PUSH", A::kZw, A::kNo, K::kAlways}, {"PUSH", A::kZw, A::kNo, K::kAlways},
           {"PUSH", A::kZw, A::kNo, K::kAlways}, {"PUSH", A::kZw, A::kNo, K::kAlways},
           {"PUSH", A::kZw, A::kNo, K::kAlways}, {"PUSH", A::kZw, A::kNo, K::kAlways},
  /* 58 */ {"POP", A::kZw, A::kNo, K::kAlways}, {"POP", A::kZw, A::kNo, K::kAlways},
           {"POP", A::kZw, A::kNo, K::kAlways}, {"POP", A::kZw, A::kNo, K::kAlways},
           {"POP", A::kZw, A::kNo, K::kAlways}, {"POP", A::kZw, A::kNo, K::kAlways},
           {"POP", A::kZw, A::kNo, K::kAlways}, {"POP", A::kZw, A::kNo, K::kAlways},
  /* 60 */ {"JO", A::kJb, A::kNo, K::kNever, kB}, {"JNO", A::kJb, A::kNo, K::kNever, kB},
           {"JB", A::kJb, A::kNo, K::kNever, kB}, {"JAE", A::kJb, A::kNo, K::kNever, kB},
           {"JE", A::kJb, A::kNo, K::kNever, kB}, {"JNE", A::kJb, A::kNo, K::kNever, kB},
           {"JBE", A::kJb, A::kNo, K::kNever, kB}, {"JA", A::kJb, A::kNo, K::kNever, kB},
  /* 68 */ {"JS", A::kJb, A::kNo, K::kNever, kB}, {"JNS", A::kJb, A::kNo, K::kNever, kB},
           {"JP", A::kJb, A::kNo, K::kNever, kB}, {"JNP", A::kJb, A::kNo, K::kNever, kB},
           {"JL", A::kJb, A::kNo, K::kNever, kB}, {"JGE", A::kJb, A::kNo, K::kNever, kB},
           {"JLE", A::kJb, A::kNo, K::kNever, kB}, {"JG", A::kJb, A::kNo, K::kNever, kB},
  /* 70 */ {"JO", A::kJb, A::kNo, K::kAlways, kB}, {"JNO", A::kJb, A::kNo, K::kAlways, kB},
           {"JB", A::kJb, A::kNo, K::kAlways, kB}, {"JAE", A::kJb, A::kNo, K::kAlways, kB},
           {"JE", A::kJb, A::kNo, K::kAlways, kB}, {"JNE", A::kJb, A::kNo, K::kAlways, kB},
           {"JBE", A::kJb, A::kNo, K::kAlways, kB}, {"JA", A::kJb, A::kNo, K::kAlways, kB},
  /* 78 */ {"JS", A::kJb, A::kNo, K::kAlways, kB}, {"JNS", A::kJb, A::kNo, K::kAlways, kB},
           {"JP", A::kJb, A::kNo, K::kAlways, kB}, {"JNP", A::kJb, A::kNo, K::kAlways, kB},
           {"JL", A::kJb, A::kNo, K::kAlways, kB}, {"JGE", A::kJb, A::kNo, K::kAlways, kB},
           {"JLE", A::kJb, A::kNo, K::kAlways, kB}, {"JG", A::kJb, A::kNo, K::kAlways, kB},
  /* 80 */ {"", A::kEb, A::kIb, K::kAlways, Flow::kNext, kArith},
           {"", A::kEw, A::kIw, K::kAlways, Flow::kNext, kArith},
           {"", A::kEb, A::kIb, K::kNever, Flow::kNext, kArith},
           {"", A::kEw, A::kIs, K::kNever, Flow::kNext, kArith},
           {"TEST", A::kGb, A::kEb, K::kAlways}, {"TEST", A::kGw, A::kEw, K::kAlways},
           {"XCHG", A::kGb, A::kEb, K::kAlways}, {"XCHG", A::kGw, A::kEw, K::kSpecial},
  /* 88 */ {"MOV", A::kEb, A::kGb, K::kAlways}, {"MOV", A::kEw, A::kGw, K::kAlways},
           {"MOV", A::kGb, A::kEb, K::kMemory}, {"MOV", A::kGw, A::kEw, K::kMemory},
           {"MOV", A::kEw, A::kSw, K::kSpecial}, {"LEA", A::kGw, A::kM, K::kMemory},
           {"MOV", A::kSw, A::kEw, K::kSpecial}, {"", A::kEw, A::kNo, K::kMemory, Flow::kNext, kPop},
  /* 90 */ {"NOP", A::kNo, A::kNo, K::kAlways}, {"XCHG", A::kZw, A::kAX, K::kAlways},
           {"XCHG", A::kZw, A::kAX, K::kAlways}, {"XCHG", A::kZw, A::kAX, K::kAlways},
           {"XCHG", A::kZw, A::kAX, K::kAlways}, {"XCHG", A::kZw, A::kAX, K::kAlways},
           {"XCHG", A::kZw, A::kAX, K::kAlways}, {"XCHG", A::kZw, A::kAX, K::kAlways},
  /* 98 */ {"CBW", A::kNo, A::kNo, K::kAlways}, {"CWD", A::kNo, A::kNo, K::kAlways},
           {"CALL", A::kAp, A::kNo, K::kAlways}, {"WAIT", A::kNo, A::kNo, K::kAlways},
           {"PUSHF", A::kNo, A::kNo, K::kAlways}, {"POPF", A::kNo, A::kNo, K::kAlways},
           {"SAHF", A::kNo, A::kNo, K::kAlways}, {"LAHF", A::kNo, A::kNo, K::kAlways},
  /* A0 */ {"MOV", A::kAL, A::kOb, K::kNever}, {"MOV", A::kAX, A::kOw, K::kNever},
           {"MOV", A::kOb, A::kAL, K::kNever}, {"MOV", A::kOw, A::kAX, K::kNever},
           {"MOVSB", A::kNo, A::kNo, K::kAlways}, {"MOVSW", A::kNo, A::kNo, K::kAlways},
           {"CMPSB", A::kNo, A::kNo, K::kAlways}, {"CMPSW", A::kNo, A::kNo, K::kAlways},
  /* A8 */ {"TEST", A::kAL, A::kIb, K::kNever}, {"TEST", A::kAX, A::kIw, K::kNever},
           {"STOSB", A::kNo, A::kNo, K::kAlways}, {"STOSW", A::kNo, A::kNo, K::kAlways},
           {"LODSB", A::kNo, A::kNo, K::kAlways}, {"LODSW", A::kNo, A::kNo, K::kAlways},
           {"SCASB", A::kNo, A::kNo, K::kAlways}, {"SCASW", A::kNo, A::kNo, K::kAlways},
  /* B0 */ {"MOV", A::kZb, A::kIb, K::kNever}, {"MOV", A::kZb, A::kIb, K::kNever},
           {"MOV", A::kZb, A::kIb, K::kNever}, {"MOV", A::kZb, A::kIb, K::kNever},
           {"MOV", A::kZb, A::kIb, K::kNever}, {"MOV", A::kZb, A::kIb, K::kNever},
           {"MOV", A::kZb, A::kIb, K::kNever}, {"MOV", A::kZb, A::kIb, K::kNever},
  /* B8 */ {"MOV", A::kZw, A::kIw, K::kNever}, {"MOV", A::kZw, A::kIw, K::kNever},
           {"MOV", A::kZw, A::kIw, K::kNever}, {"MOV", A::kZw, A::kIw, K::kNever},
           {"MOV", A::kZw, A::kIw, K::kNever}, {"MOV", A::kZw, A::kIw, K::kNever},
           {"MOV", A::kZw, A::kIw, K::kNever}, {"MOV", A::kZw, A::kIw, K::kNever},
  /* C0 */ {"RET_", A::kIw, A::kNo, K::kNever, Flow::kEnd},
           {"RET", A::kNo, A::kNo, K::kNever, Flow::kEnd},
           {"RET_", A::kIw, A::kNo, K::kAlways, Flow::kEnd},
           {"RET", A::kNo, A::kNo, K::kAlways, Flow::kEnd},
           {"LES", A::kGw, A::kM, K::kMemory}, {"LDS", A::kGw, A::kM, K::kMemory},
           {"", A::kEb, A::kIb, K::kAlways, Flow::kNext, kMovImm},
           {"", A::kEw, A::kIw, K::kAlways, Flow::kNext, kMovImm},
  /* C8 */ {"RETF_", A::kIw, A::kNo, K::kNever, Flow::kEnd},
           {"RETF", A::kNo, A::kNo, K::kNever, Flow::kEnd},
           {"RETF_", A::kIw, A::kNo, K::kAlways, Flow::kEnd},
           {"RETF", A::kNo, A::kNo, K::kAlways, Flow::kEnd},
           {"INT", A::kThree, A::kNo, K::kAlways}, {"INT", A::kIb, A::kNo, K::kSpecial},
           {"INTO", A::kNo, A::kNo, K::kAlways}, {"IRET", A::kNo, A::kNo, K::kAlways, Flow::kEnd},
  /* D0 */ {"", A::kEb, A::kOne, K::kRegister, Flow::kNext, kShift},
           {"", A::kEw, A::kOne, K::kRegister, Flow::kNext, kShift},
           {"", A::kEb, A::kCL, K::kRegister, Flow::kNext, kShift},
           {"", A::kEw, A::kCL, K::kRegister, Flow::kNext, kShift},
           {"AAM_", A::kIb, A::kNo, K::kAlways}, {"AAD_", A::kIb, A::kNo, K::kAlways},
           {"SALC", A::kNo, A::kNo, K::kNever, Flow::kNext, kNoGroup, false, false},
           {"XLAT", A::kNo, A::kNo, K::kAlways},
  /* D8 */ {"ESC", A::kEsc, A::kEw, K::kNever}, {"ESC", A::kEsc, A::kEw, K::kNever},
           {"ESC", A::kEsc, A::kEw, K::kNever}, {"ESC", A::kEsc, A::kEw, K::kNever},
           {"ESC", A::kEsc, A::kEw, K::kNever}, {"ESC", A::kEsc, A::kEw, K::kNever},
           {"ESC", A::kEsc, A::kEw, K::kNever}, {"ESC", A::kEsc, A::kEw, K::kNever},
  /* E0 */ {"LOOPNE", A::kJb, A::kNo, K::kAlways, kB}, {"LOOPE", A::kJb, A::kNo, K::kAlways, kB},
           {"LOOP", A::kJb, A::kNo, K::kAlways, kB}, {"JCXZ", A::kJb, A::kNo, K::kAlways, kB},
           {"IN", A::kAL, A::kIb, K::kAlways}, {"IN", A::kAX, A::kIb, K::kAlways},
           {"OUT", A::kIb, A::kAL, K::kAlways}, {"OUT", A::kIb, A::kAX, K::kAlways},
  /* E8 */ {"CALL", A::kJw, A::kNo, K::kAlways, Flow::kCall},
           {"JMP", A::kJw, A::kNo, K::kNever, Flow::kJump},
           {"JMP", A::kAp, A::kNo, K::kAlways, Flow::kEnd},
           {"JMP", A::kJb, A::kNo, K::kAlways, Flow::kJump},
           {"IN", A::kAL, A::kDX, K::kAlways}, {"IN", A::kAX, A::kDX, K::kAlways},
           {"OUT", A::kDX, A::kAL, K::kAlways}, {"OUT", A::kDX, A::kAX, K::kAlways},
  /* F0 */ {"LOCK", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"LOCK", A::kNo, A::kNo, K::kNever, Flow::kNext, kNoGroup, true},
           {"REPNE", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"REP", A::kNo, A::kNo, K::kAlways, Flow::kNext, kNoGroup, true},
           {"HLT", A::kNo, A::kNo, K::kAlways}, {"CMC", A::kNo, A::kNo, K::kAlways},
           {"", A::kEb, A::kNo, K::kAlways, Flow::kNext, kUnary},
           {"", A::kEw, A::kNo, K::kAlways, Flow::kNext, kUnary},
  /* F8 */ {"CLC", A::kNo, A::kNo, K::kAlways}, {"STC", A::kNo, A::kNo, K::kAlways},
           {"CLI", A::kNo, A::kNo, K::kAlways}, {"STI", A::kNo, A::kNo, K::kAlways},
           {"CLD", A::kNo, A::kNo, K::kAlways}, {"STD", A::kNo, A::kNo, K::kAlways},
           {"", A::kEb, A::kNo, K::kAlways, Flow::kNext, kIncDec},
           {"", A::kEw, A::kNo, K::kAlways, Flow::kNext, kIndirect},
};

// The groups: the ModRM reg field chooses the operation. `korven` says which operand kinds
// KORVEN writes that operation with; `defined` false marks what the 8086 does without a word in
// its documentation.
struct GroupEntry {
  const char* mnemonic;
  K korven;
  Flow flow = Flow::kNext;
  bool defined = true;
};

constexpr GroupEntry kArithGroup[8] = {
  {"ADD", K::kAlways}, {"OR", K::kAlways},  {"ADC", K::kAlways}, {"SBB", K::kAlways},
  {"AND", K::kAlways}, {"SUB", K::kAlways}, {"XOR", K::kAlways}, {"CMP", K::kAlways},
};
// SETMO and SETMOC are what the 8086 does with reg field 6: they set the operand to all ones.
constexpr GroupEntry kShiftGroup[8] = {
  {"ROL", K::kAlways}, {"ROR", K::kAlways}, {"RCL", K::kAlways},  {"RCR", K::kAlways},
  {"SHL", K::kAlways}, {"SHR", K::kAlways}, {"SETMO", K::kNever, Flow::kNext, false},
  {"SAR", K::kAlways},
};
constexpr GroupEntry kUnaryGroup[8] = {
  {"TEST", K::kAlways}, {"TEST", K::kNever}, {"NOT", K::kAlways},  {"NEG", K::kAlways},
  {"MUL", K::kAlways},  {"IMUL", K::kAlways}, {"DIV", K::kAlways}, {"IDIV", K::kAlways},
};
// FE with reg field 2 to 7 does on the 8086 what FF does, with a byte operand.
constexpr GroupEntry kIncDecGroup[8] = {
  {"INC", K::kAlways},
  {"DEC", K::kAlways},
  {"CALL", K::kNever, Flow::kNext, false},
  {"CALL", K::kNever, Flow::kNext, false},
  {"JMP", K::kNever, Flow::kEnd, false},
  {"JMP", K::kNever, Flow::kEnd, false},
  {"PUSH", K::kNever, Flow::kNext, false},
  {"PUSH", K::kNever, Flow::kNext, false},
};
// KORVEN writes INC and DEC of a register, and PUSH of one, with their one-byte opcodes.
constexpr GroupEntry kIndirectGroup[8] = {
  {"INC", K::kMemory},
  {"DEC", K::kMemory},
  {"CALL", K::kAlways},
  {"CALL", K::kMemory},
  {"JMP", K::kAlways, Flow::kEnd},
  {"JMP", K::kMemory, Flow::kEnd},
  {"PUSH", K::kMemory},
  {"PUSH", K::kNever},
};
constexpr GroupEntry kPopGroup[8] = {
  {"POP", K::kMemory},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
  {"POP", K::kNever, Flow::kNext, false},
};
constexpr GroupEntry kMovImmGroup[8] = {
  {"MOV", K::kAlways},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
  {"MOV", K::kNever, Flow::kNext, false},
};

constexpr const char* kWordRegisters[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
constexpr const char* kByteRegisters[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
constexpr const char* kSegmentRegisters[4] = {"ES", "CS", "SS", "DS"};
constexpr const char* kBases[8] = {"BX+SI", "BX+DI", "BP+SI", "BP+DI", "SI", "DI", "BP", "BX"};
// clang-format on

const GroupEntry& group_entry(Group g, uint8_t reg) {
  switch (g) {
  case kArith:
    return kArithGroup[reg];
  case kShift:
    return kShiftGroup[reg];
  case kUnary:
    return kUnaryGroup[reg];
  case kIncDec:
    return kIncDecGroup[reg];
  case kIndirect:
    return kIndirectGroup[reg];
  case kPop:
    return kPopGroup[reg];
  default:
    return kMovImmGroup[reg];
  }
}

bool needs_modrm(A a) {
  return a == A::kEb || a == A::kEw || a == A::kGb || a == A::kGw || a == A::kSw || a == A::kM;
}

// Reads the instruction's bytes in order and notes when they run out.
struct Reader {
  const uint8_t* bytes;
  size_t size;
  size_t at = 0;
  bool short_of_bytes = false;
  uint8_t byte() {
    if (at >= size) {
      short_of_bytes = true;
      return 0;
    }
    return bytes[at++];
  }
  uint16_t word() {
    const uint8_t low = byte();
    return uint16_t(low | (byte() << 8));
  }
};

Operand reg_operand(const char* name) {
  Operand o;
  o.kind = Operand::Kind::kRegister;
  o.text = name;
  return o;
}

Operand value_operand(uint32_t value, bool word) {
  Operand o;
  o.kind = Operand::Kind::kValue;
  o.value = value;
  o.word = word;
  return o;
}

std::string named(uint32_t value, const Namer* names, bool memory = false) {
  if (names != nullptr && *names) {
    std::string name = (*names)(uint16_t(value), memory);
    if (!name.empty()) return name;
  }
  return number(value);
}

}  // namespace

std::string number(uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char text[12];
  char* p = text + sizeof text;
  *--p = '\0';
  do {
    *--p = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *--p = '0';
  return p;
}

Instruction decode(const uint8_t* bytes, size_t size, uint16_t address) {
  Instruction in;
  if (size == 0) {
    in.length = 0;
    in.complete = false;
    in.flow = Flow::kEnd;
    return in;
  }
  Reader rd{bytes, size};
  const uint8_t op = rd.byte();
  const Entry& e = kOpcodes[op];
  in.mnemonic = e.mnemonic;
  in.prefix = e.prefix;
  in.flow = e.flow;
  in.defined = e.defined;
  K korven = e.korven;

  uint8_t mod = 3, reg = 0, rm = 0;
  const bool modrm = needs_modrm(e.a) || needs_modrm(e.b) || e.group != kNoGroup || e.a == A::kEsc;
  if (modrm) {
    const uint8_t m = rd.byte();
    mod = m >> 6;
    reg = (m >> 3) & 7;
    rm = m & 7;
  }
  const char* size_keyword = "";
  if (e.group != kNoGroup) {
    const GroupEntry& g = group_entry(e.group, reg);
    in.mnemonic = g.mnemonic;
    in.flow = g.flow;
    in.defined = g.defined;
    // Both tables must allow the form: 82 and 83 are aliases whatever the reg field.
    if (korven != K::kNever) korven = g.korven;
    if (e.group == kShift && mod != 3) korven = K::kNever;
  }

  // The ModRM memory operand, with its displacement; the immediate comes after it.
  Operand memory;
  if (modrm && mod != 3) {
    memory.kind = Operand::Kind::kMemory;
    memory.mod = mod;
    memory.rm = rm;
    if (mod == 0 && rm == 6) {
      memory.value = rd.word();
    } else if (mod == 1) {
      memory.value = uint16_t(int16_t(int8_t(rd.byte())));
    } else if (mod == 2) {
      memory.value = rd.word();
    }
  }

  // The size keyword in front of a memory operand: where no register gives the size, and FAR
  // for the far transfers through memory.
  if (e.group == kIndirect && (reg == 3 || reg == 5)) {
    size_keyword = "FAR ";
  } else if (e.group == kIncDec && reg >= 2) {
    size_keyword = "BYTE PTR ";
  } else if (e.group == kArith || e.group == kShift || e.group == kUnary || e.group == kMovImm ||
             (e.group == kIncDec) || (e.group == kIndirect && reg <= 1)) {
    size_keyword = (op & 1) ? "WORD PTR " : "BYTE PTR ";
  }
  memory.size = size_keyword;

  auto operand = [&](A a) -> Operand {
    switch (a) {
    case A::kEb:
      return mod == 3 ? reg_operand(kByteRegisters[rm]) : memory;
    case A::kEw:
      return mod == 3 ? reg_operand(kWordRegisters[rm]) : memory;
    case A::kM:
      return mod == 3 ? reg_operand(kWordRegisters[rm]) : memory;
    case A::kGb:
      return reg_operand(kByteRegisters[reg]);
    case A::kGw:
      return reg_operand(kWordRegisters[reg]);
    case A::kSw:
      return reg_operand(kSegmentRegisters[reg & 3]);  // the 8086 reads two bits
    case A::kIb:
      return value_operand(rd.byte(), false);
    case A::kIw: {
      Operand o = value_operand(rd.word(), true);
      o.nameable = true;
      return o;
    }
    case A::kIs:
      return value_operand(uint16_t(int16_t(int8_t(rd.byte()))), true);
    case A::kAL:
      return reg_operand("AL");
    case A::kAX:
      return reg_operand("AX");
    case A::kCL:
      return reg_operand("CL");
    case A::kDX:
      return reg_operand("DX");
    case A::kOne: {
      Operand o;
      o.kind = Operand::Kind::kText;
      o.text = "01";
      return o;
    }
    case A::kThree: {
      Operand o;
      o.kind = Operand::Kind::kText;
      o.text = "03";
      return o;
    }
    case A::kJb: {
      const int8_t d = int8_t(rd.byte());
      Operand o;
      o.kind = Operand::Kind::kTarget;
      o.value = uint16_t(address + rd.at + d);
      return o;
    }
    case A::kJw: {
      const uint16_t d = rd.word();
      Operand o;
      o.kind = Operand::Kind::kTarget;
      o.value = uint16_t(address + rd.at + d);
      return o;
    }
    case A::kAp: {
      const uint16_t offset = rd.word();
      const uint16_t segment = rd.word();
      Operand o;
      o.kind = Operand::Kind::kFar;
      o.value = uint32_t(segment) << 16 | offset;
      return o;
    }
    case A::kOb:
    case A::kOw: {
      Operand o;
      o.kind = Operand::Kind::kMemory;
      o.mod = 0;
      o.rm = 6;
      o.value = rd.word();
      return o;
    }
    case A::kZb:
      return reg_operand(kByteRegisters[op & 7]);
    case A::kZw:
      return reg_operand(kWordRegisters[op & 7]);
    case A::kSeg:
      return reg_operand(kSegmentRegisters[(op >> 3) & 3]);
    case A::kEsc:
      return value_operand(uint32_t((op & 7) << 3 | reg), false);
    case A::kNo:
      break;
    }
    return Operand{};
  };

  // The group forms without an immediate take only their first operand; a shift's count and an
  // immediate of TEST are part of the opcode's shape.
  A second = e.b;
  if (e.group == kUnary && reg >= 2) second = A::kNo;
  if (e.group == kUnary && reg < 2) second = (op & 1) ? A::kIw : A::kIb;
  in.operands[0] = operand(e.a);
  in.operands[1] = operand(second);
  in.count = e.a == A::kNo ? 0 : second == A::kNo ? 1 : 2;
  if (e.group == kShift && reg == 6) {
    in.mnemonic = op >= 0xD2 ? "SETMOC" : "SETMO";
    in.count = 1;
  }
  // Only a word immediate moved into or combined with a register or memory may be written as a
  // name (after WORD PTR, which keeps the store a word store): a return's value is no address.
  if (in.operands[1].nameable && in.operands[0].kind != Operand::Kind::kRegister &&
      in.operands[0].kind != Operand::Kind::kMemory)
    in.operands[1].nameable = false;
  in.operands[0].nameable = false;
  if (in.operands[0].kind == Operand::Kind::kTarget) in.target = uint16_t(in.operands[0].value);
  // POP CS is the one segment register an 8086 pops; D4 and D5 with base 10 are AAM and AAD.
  if ((op == 0xD4 || op == 0xD5) && in.operands[0].value == 0x0A) {
    in.mnemonic = op == 0xD4 ? "AAM" : "AAD";
    in.count = 0;
  }

  in.length = uint8_t(rd.at);
  if (rd.short_of_bytes) {
    in.complete = false;
    in.length = uint8_t(size < rd.at ? size : rd.at);
    in.korven = false;
    in.flow = Flow::kEnd;
    in.target.reset();
    return in;
  }

  // Which of these encodings KORVEN writes for the text.
  bool writes = false;
  switch (korven) {
  case K::kNever:
    break;
  case K::kAlways:
    writes = true;
    break;
  case K::kMemory:
    writes = mod != 3;
    break;
  case K::kRegister:
    writes = mod == 3;
    break;
  case K::kSpecial:
    if (op == 0x87) {
      writes = mod != 3 || rm != 0;  // XCHG with AX second is the one-byte form
    } else if (op == 0x8C) {
      writes = reg < 4;
    } else if (op == 0x8E) {
      writes = reg < 4 && reg != 1;  // nothing is moved into CS
    } else if (op == 0xCD) {
      writes = in.operands[0].value != 3;  // INT 03 is the one-byte CC
    }
    break;
  }
  // KORVEN checks a short jump's reach without wrapping around the segment.
  if (writes && (e.a == A::kJb)) {
    const uint16_t next = uint16_t(address + in.length), to = *in.target;
    writes = to >= next ? to - next <= 127 : next - to <= 128;
  }
  // KORVEN takes one displacement byte only below 0x80, and two bytes only from 0x80 on.
  if (writes && modrm && mod == 1 && memory.value >= 0x80) writes = false;
  if (writes && modrm && mod == 2 && memory.value < 0x80) writes = false;
  in.korven = writes;
  return in;
}

std::string Instruction::text(const Namer* names) const {
  std::string out = mnemonic;
  if (!complete) return out + " (cut off by the end of the bytes)";
  for (uint8_t k = 0; k < count; ++k) {
    const Operand& o = operands[k];
    out += k == 0 ? " " : ", ";
    switch (o.kind) {
    case Operand::Kind::kRegister:
    case Operand::Kind::kText:
      out += o.text;
      break;
    case Operand::Kind::kValue:
      out += o.nameable ? named(o.value, names) : number(o.value);
      break;
    case Operand::Kind::kTarget:
      out += named(o.value, names);
      break;
    case Operand::Kind::kFar:
      out += "FAR ";
      out += number(o.value);
      break;
    case Operand::Kind::kMemory:
      out += o.size;
      out += '[';
      if (o.mod == 0 && o.rm == 6) {
        out += named(o.value, names, true);
      } else {
        out += kBases[o.rm];
        if (o.mod == 1 && !(o.rm == 6 && o.value == 0)) {
          out += '+';
          out += number(o.value);
        }
        if (o.mod == 2) {
          // After two address registers only a number may follow in KORVEN's brackets.
          out += '+';
          out += o.rm < 4 ? number(o.value) : named(o.value, names, true);
        }
      }
      out += ']';
      break;
    case Operand::Kind::kNone:
      break;
    }
  }
  return out;
}

}  // namespace korven::dis
