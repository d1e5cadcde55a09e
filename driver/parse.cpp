// The statement loop: three passes over the source, one statement after another.
#include <array>
#include <cstring>

#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

namespace {

// An open-addressed table over the mnemonic names, filled once. The names are 2 to 6 bytes long,
// so a token is read as one 64-bit number, hashed once and compared with a few names as numbers.
struct MnemonicIndex {
  static constexpr size_t kSlots = 512;
  std::array<int16_t, kSlots> slot;
  std::array<uint64_t, std::size(op_8086)> word;

  // The length goes into the top byte, so that a name followed by a zero byte is not the name.
  static uint64_t as_word(std::string_view s) {
    uint64_t w = 0;
    std::memcpy(&w, s.data(), s.size());
    return w | uint64_t(s.size()) << 56;
  }
  static size_t hash(uint64_t w) { return size_t((w * 0x9E3779B97F4A7C15ull) >> 55); }

  MnemonicIndex() {
    slot.fill(-1);
    for (size_t k = 0; k < std::size(op_8086); ++k) {
      word[k] = as_word(op_8086[k]);
      size_t s = hash(word[k]);
      while (slot[s] >= 0) s = (s + 1) & (kSlots - 1);
      slot[s] = int16_t(k);
    }
  }

  // A token buffer always holds at least eight bytes, so the word is read whole and masked.
  int find(const Token& token) const {
    if (token.size() < 2 || token.size() > 6) return -1;
    uint64_t w;
    std::memcpy(&w, token.data(), sizeof w);
    w &= (uint64_t(1) << (8 * token.size())) - 1;
    w |= uint64_t(token.size()) << 56;
    for (size_t s = hash(w);; s = (s + 1) & (kSlots - 1)) {
      int k = slot[s];
      if (k < 0) return -1;
      if (word[k] == w) return k;
    }
  }
};

const MnemonicIndex mnemonic_index;

}  // namespace

int find_mnemonic(const Token& token) { return mnemonic_index.find(token); }

void Assembler::parse() {
  for (;;) {
    nflag = regs = FAR = align = addressing = addressing2 = regs2 = nflag2 = aregs = aregs2 = 0;
    forward = forward2 = badpair = badpair2 = 0;
    named = named2 = false;
    if (scanstr(str1) == 1) {
      if (pass == 3 || in.failed()) return;
      ++pass;
      address = org;  // the origin the ending pass left, not necessarily 0x100
      in.rewind();
      line = 1;
      emitted = 0;
      definitions = 0;
      continue;
    }
    if (observer) observer->statement(str1, token_line, address, out.count());
    int index = find_mnemonic(str1);
    if (index >= 0) {
      switch (op_8086_typ[index]) {
      case 0:
        if (index == kNIL) break;
        Fputc(op_codes_0[index]);
        if (index == kAAD || index == kAAM) Fputc(0x0A);  // the base of the adjustment
        break;
      case 1:
        one_operand(uint16_t(index));
        break;
      default:
        two_operand(uint16_t(index));
        break;
      }
    } else if (str1.back() == ':') {
      label_definition();
    } else if (str1 == dir_db || str1 == dir_dw) {
      data(str1[1] == 'W');
    } else if (str1 == dir_org) {
      origin();
    } else if (observer) {
      observer->saw(Observer::Seen::kSkipped, str1);
    }
    // Any other word is skipped: the next token starts a new statement.
    if (ended || in.failed()) return;
  }
}

}  // namespace korven
