// The yardstick for korven's speed: only the work that any three-pass assembler of this source
// language has to do, done as cheaply as we know how.
//
//   bench_baseline INPUT OUTPUT
//
// It reads the whole source into memory once. Then, three times, it splits the source into
// tokens by korven's rules, counts the line feeds, looks each statement's first token up in a
// hash of the 127 mnemonics, takes as many operand tokens as the statement's kind reads, and in
// the last pass writes one byte per statement. It encodes nothing and keeps no labels.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "driver/mnemonics.h"

namespace {

// The assembler's own mnemonic table, and the number of operands each mnemonic reads (0, 1 or 2).
constexpr const auto& kMnemonics = korven::op_8086;
constexpr const auto& kOperands = korven::op_8086_typ;
static_assert(std::size(kMnemonics) == 127);
static_assert(std::size(kOperands) == std::size(kMnemonics));

// Byte classes of the scanner.
enum : uint8_t { kToken, kBlank, kLineFeed, kComma, kSemicolon, kQuote };

struct Tables {
  uint8_t cls[256];
  uint8_t fold[256];
  uint8_t same[256];
  Tables() {
    for (int c = 0; c < 256; ++c) {
      cls[c] = kToken;
      fold[c] = uint8_t(c >= 'a' && c <= 'z' ? c - 32 : c);
      same[c] = uint8_t(c);
    }
    cls[uint8_t(' ')] = cls[uint8_t('\t')] = cls[uint8_t('\r')] = kBlank;
    cls[uint8_t('\n')] = kLineFeed;
    cls[uint8_t(',')] = kComma;
    cls[uint8_t(';')] = kSemicolon;
    cls[uint8_t('"')] = kQuote;
  }
};
const Tables kTables;

// Open addressing over a power-of-two table, keyed by the length and three bytes of the name:
// one probe for nearly every token, a whole-name compare to confirm.
class MnemonicHash {
 public:
  MnemonicHash() {
    std::memset(slot_, 0xFF, sizeof slot_);
    for (int k = 0; k < int(std::size(kMnemonics)); ++k) {
      std::string_view m = kMnemonics[k];
      uint32_t h = hash(reinterpret_cast<const uint8_t*>(m.data()), m.size());
      while (slot_[h] >= 0) h = (h + 1) & kMask;
      slot_[h] = int16_t(k);
      uint8_t padded[8] = {};
      std::memcpy(padded, m.data(), m.size());
      name_[k] = word(padded, 8);
    }
  }
  // s is a token buffer of at least 8 bytes; the bytes after the token are masked off.
  int find(const uint8_t* s, size_t n) const {
    if (n < 2 || n > 6) return -1;
    uint64_t w = word(s, n);
    for (uint32_t h = hash(s, n);; h = (h + 1) & kMask) {
      int k = slot_[h];
      if (k < 0) return -1;
      if (name_[k] == w) return k;
    }
  }
  static uint64_t word(const uint8_t* s, size_t n) {
    uint64_t w;
    std::memcpy(&w, s, 8);
    return n >= 8 ? w : w & ((uint64_t(1) << (8 * n)) - 1);
  }

 private:
  static constexpr uint32_t kMask = 511;
  static uint32_t hash(const uint8_t* s, size_t n) {
    return (uint32_t(s[0]) * 31 + uint32_t(s[1]) * 7 + uint32_t(s[n - 1]) * 3 + uint32_t(n) * 101) &
           kMask;
  }
  int16_t slot_[kMask + 1];
  uint64_t name_[std::size(kMnemonics)];
};

class Scanner {
 public:
  Scanner(const uint8_t* begin, const uint8_t* end) : begin_(begin), end_(end) {}

  void rewind() {
    p_ = begin_;
    line_ = 1;
  }
  uint32_t line() const { return line_; }

  // Reads the next token into tok/len, folded unless keep_case. Returns false at the end.
  bool next(bool keep_case) {
    len = 0;
    const uint8_t* p = p_;
    const uint8_t* end = end_;
    const uint8_t* fold = keep_case ? kTables.same : kTables.fold;
    // whitespace, commas and comments between tokens
    for (;;) {
      if (p == end) {
        p_ = p;
        return false;
      }
      uint8_t c = kTables.cls[*p];
      if (c == kBlank || c == kComma) {
        ++p;
      } else if (c == kLineFeed) {
        ++line_;
        ++p;
      } else if (c == kSemicolon) {
        p = skip_comment(p);
      } else {
        break;
      }
    }
    bool quoted = false;
    while (p != end) {
      uint8_t b = *p;
      uint8_t c = kTables.cls[b];
      if (c == kToken) {
        store(fold[b]);
        ++p;
        continue;
      }
      if (c == kQuote) {
        quoted = !quoted;
        store(b);
        ++p;
      } else if (c == kSemicolon) {
        // a comment ends the token outside quoted text; inside it, the text goes on next line
        p = skip_comment(p);
        if (!quoted) break;
      } else if (quoted) {
        if (c == kLineFeed) ++line_;
        store(fold[b]);
        ++p;
      } else {
        if (c == kLineFeed) ++line_;
        ++p;  // the blank, line feed or comma that ends the token is consumed
        break;
      }
    }
    p_ = p;
    return true;
  }

  uint8_t last() const { return len == 0 ? 0 : tok[len < sizeof tok ? len - 1 : sizeof tok - 1]; }

  uint8_t tok[256];
  size_t len = 0;

 private:
  // Over the comment and its line feed, which counts one line.
  const uint8_t* skip_comment(const uint8_t* p) {
    const void* lf = std::memchr(p, '\n', size_t(end_ - p));
    if (!lf) return end_;
    ++line_;
    return static_cast<const uint8_t*>(lf) + 1;
  }
  // Tokens longer than the buffer keep their first 255 bytes; no mnemonic is that long.
  // A longer token keeps overwriting the buffer's last byte, which so holds its last byte.
  void store(uint8_t b) {
    tok[len < sizeof tok - 1 ? len : sizeof tok - 1] = b;
    ++len;
  }
  const uint8_t* begin_;
  const uint8_t* end_;
  const uint8_t* p_ = nullptr;
  uint32_t line_ = 1;
};

// Keywords are compared as one masked 8-byte word, as the mnemonics are.
constexpr uint64_t key(std::string_view w) {
  uint64_t v = 0;
  for (size_t k = 0; k < w.size(); ++k) v |= uint64_t(uint8_t(w[k])) << (8 * k);
  return v;
}
bool is(const Scanner& s, uint64_t k, size_t n) {
  return s.len == n && MnemonicHash::word(s.tok, n) == k;
}

// One operand: the size and distance keywords before it are part of it.
bool operand(Scanner& s, bool keep_case = false) {
  for (;;) {
    if (!s.next(keep_case)) return false;
    if (s.len == 3 || s.len == 4) {
      uint64_t w = MnemonicHash::word(s.tok, s.len);
      if (w == key("FAR") || w == key("NEAR") || w == key("BYTE") || w == key("WORD") ||
          w == key("PTR")) {
        continue;
      }
    }
    return true;
  }
}

bool read_file(const char* path, uint8_t** data, size_t* size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  size_t n = size_t(st.st_size);
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(n ? n : 1));
  size_t got = 0;
  while (buf && got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) break;
    got += size_t(r);
  }
  close(fd);
  if (!buf || got != n) {
    std::free(buf);
    return false;
  }
  *data = buf;
  *size = n;
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_baseline INPUT OUTPUT\n");
    return 1;
  }
  uint8_t* source = nullptr;
  size_t size = 0;
  if (!read_file(argv[1], &source, &size)) {
    std::perror(argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  // One byte per statement, gathered in blocks.
  static uint8_t block[1 << 16];
  size_t used = 0;
  bool write_failed = false;

  const MnemonicHash mnemonics;
  Scanner s(source, source + size);
  uint64_t statements = 0;
  bool ended = false;
  for (int pass = 1; pass <= 3 && !ended; ++pass) {
    s.rewind();
    statements = 0;
    while (s.next(false)) {
      int k = mnemonics.find(s.tok, s.len);
      uint8_t kind = 0;
      if (k >= 0) {
        kind = uint8_t(k);
        for (int n = kOperands[k]; n > 0 && !ended; --n) ended = !operand(s);
      } else if (s.last() == ':') {
        kind = 0xFD;  // a label
      } else if (is(s, key("DB"), 2) || is(s, key("DW"), 2)) {
        kind = 0xFE;
        ended = !operand(s) || !operand(s, true);  // the value keeps its case
      } else if (is(s, key("ORG"), 3)) {
        kind = 0xFF;
        ended = !operand(s);
      } else {
        kind = 0xFC;  // an unrecognised word
      }
      if (ended) break;
      ++statements;
      if (pass == 3) {
        block[used++] = kind;
        if (used == sizeof block) {
          write_failed |= std::fwrite(block, 1, used, out) != used;
          used = 0;
        }
      }
    }
  }
  write_failed |= std::fwrite(block, 1, used, out) != used;
  if (std::fclose(out) != 0 || write_failed) {
    std::perror(argv[2]);
    return 1;
  }
  std::printf("%lu lines, %llu statements\n", (unsigned long)s.line(),
              (unsigned long long)statements);
  std::free(source);
  return 0;
}
