// The mnemonic table: three parallel tables indexed by the mnemonic index. The encoders' own
// tables are indexed by the same number, so the order is fixed.
#pragma once

#include <cstdint>
#include <iterator>
#include <string_view>

namespace korven {

class Token;

// clang-format off
inline constexpr std::string_view op_8086[] = {
  "AAA",  "AAD",   "AAD_",   "AAM",    "AAM_",  "AAS",   "ADC",   "ADD",   "AND",   "CALL",
  "CBW",  "CLC",   "CLD",    "CLI",    "CMC",   "CMP",   "CMPSB", "CMPSW", "CWD",   "CS:",
  "DAA",  "DAS",   "DEC",    "DIV",    "DS:",   "ES:",   "HLT",   "IDIV",  "IMUL",  "IN",
  "INC",  "INT",   "INTO",   "IRET",   "JA",    "JAE",   "JB",    "JBE",   "JC",    "JCXZ",
  "JE",   "JG",    "JGE",    "JL",     "JLE",   "JMP",   "JNA",   "JNAE",  "JNB",   "JNBE",
  "JNC",  "JNE",   "JNG",    "JNGE",   "JNL",   "JNLE",  "JNO",   "JNP",   "JNS",   "JNZ",
  "JO",   "JP",    "JPE",    "JPO",    "JS",    "JZ",    "LAHF",  "LDS",   "LEA",   "LES",
  "LOCK", "LODSB", "LODSW",  "LOOP",   "LOOPE", "LOOPNE","LOOPNZ","LOOPZ", "MOV",   "MOVSB",
  "MOVSW","MUL",   "NEG",    "NIL",    "NOP",   "NOT",   "OR",    "OUT",   "POP",   "POPF",
  "PUSH", "PUSHF", "RCL",    "RCR",    "REP",   "REPE",  "REPNE", "REPNZ", "REPZ",  "RET",
  "RET_", "RETF",  "RETF_",  "RETN",   "RETN_", "ROL",   "ROR",   "SAHF",  "SAL",   "SAR",
  "SBB",  "SCASB", "SCASW",  "SHL",    "SHR",   "SS:",   "STC",   "STD",   "STI",   "STOSB",
  "STOSW","SUB",   "TEST",   "WAIT",   "XCHG",  "XLAT",  "XOR",
};

// Operand class: 0 none, 1 one operand, 2 two operands.
inline constexpr uint8_t op_8086_typ[] = {
  0, 0, 1, 0, 1, 0, 2, 2, 2, 1,
  0, 0, 0, 0, 0, 2, 0, 0, 0, 0,
  0, 0, 1, 1, 0, 0, 0, 1, 1, 2,
  1, 1, 0, 0, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
  1, 1, 1, 1, 1, 1, 0, 2, 2, 2,
  0, 0, 0, 1, 1, 1, 1, 1, 2, 0,
  0, 1, 1, 0, 0, 1, 2, 2, 1, 0,
  1, 0, 2, 2, 0, 0, 0, 0, 0, 0,
  1, 0, 1, 0, 1, 2, 2, 0, 2, 2,
  2, 0, 0, 2, 2, 0, 0, 0, 0, 0,
  0, 2, 2, 0, 2, 0, 2,
};

// The byte a class-0 entry emits; the adjust and return forms with an operand keep theirs here.
inline constexpr uint8_t op_codes_0[] = {
  0x37, 0xD5, 0xD5, 0xD4, 0xD4, 0x3F, 0x00, 0x00, 0x00, 0x00,
  0x98, 0xF8, 0xFC, 0xFA, 0xF5, 0x00, 0xA6, 0xA7, 0x99, 0x2E,
  0x27, 0x2F, 0x00, 0x00, 0x3E, 0x26, 0xF4, 0x00, 0x00, 0x00,
  0x00, 0x00, 0xCE, 0xCF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9F, 0x00, 0x00, 0x00,
  0xF0, 0xAC, 0xAD, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA4,
  0xA5, 0x00, 0x00, 0x00, 0x90, 0x00, 0x00, 0x00, 0x00, 0x9D,
  0x00, 0x9C, 0x00, 0x00, 0xF3, 0xF3, 0xF2, 0xF2, 0xF3, 0xC3,
  0xC2, 0xCB, 0xCA, 0xC3, 0xC2, 0x00, 0x00, 0x9E, 0x00, 0x00,
  0x00, 0xAE, 0xAF, 0x00, 0x00, 0x36, 0xF9, 0xFD, 0xFB, 0xAA,
  0xAB, 0x00, 0x00, 0x9B, 0x00, 0xD7, 0x00,
};
// clang-format on
static_assert(std::size(op_8086) == 127);
static_assert(std::size(op_8086_typ) == std::size(op_8086));
static_assert(std::size(op_codes_0) == std::size(op_8086));

// The directives: a first token that is no mnemonic and no label is one of DB, DW and ORG; DUP
// stands after DB or DW in place of a name.
inline constexpr std::string_view dir_db = "DB", dir_dw = "DW", dir_dup = "DUP", dir_org = "ORG";
inline constexpr std::string_view directives[] = {dir_db, dir_dw, dir_dup, dir_org};

// Indices the statement loop and the encoders test by name.
enum Mnemonic : uint16_t {
  kAAD = 1,
  kAAD_ = 2,
  kAAM = 3,
  kAAM_ = 4,
  kCALL = 9,
  kDEC = 22,
  kIN = 29,
  kINC = 30,
  kINT = 31,
  kJA = 34,
  kJMP = 45,
  kJZ = 65,
  kLDS = 67,
  kLEA = 68,
  kLES = 69,
  kLOOP = 73,
  kLOOPZ = 77,
  kNIL = 83,
  kOUT = 87,
  kPOP = 88,
  kPUSH = 90,
  kRET_ = 100,
  kRETF_ = 102,
  kRETN_ = 104,
};

// The index of a mnemonic, or -1. Found through a hash, not a chain of comparisons.
int find_mnemonic(const Token& token);

}  // namespace korven
