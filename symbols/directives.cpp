// DB and DW place a named byte, word or string, or reserve a zeroed block with DUP; ORG moves
// the origin.
#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

void Assembler::data(bool word) {
  if (chkstr(str1) == 14) {
    ended = true;
    return;
  }
  upper = 1;  // the value keeps its case: strings are emitted as written
  if (chkstr(str2) == 14) {
    ended = true;
    return;
  }
  align = word ? 1 : 0;  // the element size, as a shift
  if (addressing) {
    err(0);  // memory has no place in data
    return;
  }
  const bool dup = str1 == dir_dup;
  // A block or a byte above 0x4000 is taken for a mistake; a word may hold any value.
  if (nflag && num > 0x4000 && (dup || !word)) {
    warning(0);
    return;
  }
  if (dup) {
    if (!nflag) {
      err(8);
      return;
    }
    if (observer) observer->reserved(now(), uint32_t(num) << align);
    emit_zeros(uint32_t(num) << align);
    return;
  }
  define_variable();
  if (str2.front() == '"' && str2.back() == '"') {
    if (str2.size() == 2) {
      Fputc(0);  // the empty string is one zero byte, for DB and DW alike
      return;
    }
    // A lone quote opens and closes the string at once: nothing between.
    const size_t count = str2.size() > 2 ? str2.size() - 2 : 0;
    emit_bytes(str2.data() + 1, count);
    if (word) emit_zeros(uint32_t(count));
    return;
  }
  if (nflag) {
    if (!word && num > 0xFF) warning(0);
    Fputc(num & 0xFF);
    if (word) Fputc(num >> 8);
    return;
  }
  // Any other word gives its first character; a question mark reserves a zero.
  if (observer) observer->saw(now(), Observer::Seen::kValueWord, str2, token_line);
  Fputc(str2[0] == '?' ? 0 : uint8_t(str2[0]));
  if (word) Fputc(0);
}

void Assembler::origin() {
  if (chkstr(str1) == 14) {
    ended = true;
    return;
  }
  if (addressing || !nflag) {
    err(8);
    return;
  }
  org = address = num;
  emitted = 0;  // the size line counts from the last origin
}

}  // namespace korven
