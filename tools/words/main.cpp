// korven-words: prints the words of the language as the assembler's own tables hold them, as
// JSON, so that editors and the web playground highlight exactly the words the assembler reads:
//   {"mnemonics": [in mnemonic index order], "registers": [word registers, then byte registers],
//    "keywords": [size and distance keywords], "directives": [DB, DW, DUP, ORG]}
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>

#include "driver/mnemonics.h"
#include "scan/registers.h"

namespace {

using Words = std::span<const std::string_view>;

// The words are printed between double quotes as they are, so none may need an escape.
constexpr bool plain(Words words) {
  for (std::string_view word : words) {
    for (char c : word) {
      if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) return false;
    }
  }
  return true;
}
static_assert(plain(korven::op_8086) && plain(korven::wordregs) && plain(korven::byteregs) &&
              plain(korven::operand_keywords) && plain(korven::directives));

void list(const char* name, Words first, Words second, bool last) {
  std::printf("  \"%s\": [", name);
  const char* separator = "";
  for (auto part : {first, second}) {
    for (std::string_view word : part) {
      std::printf("%s\"%.*s\"", separator, int(word.size()), word.data());
      separator = ", ";
    }
  }
  std::printf("]%s\n", last ? "" : ",");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("korven-words %s\n", KORVEN_VERSION);
    return 0;
  }
  if (argc > 1) {
    bool help = std::strcmp(argv[1], "--help") == 0;
    std::fprintf(help ? stdout : stderr,
                 "usage: korven-words [--help | --version]\n"
                 "  prints the mnemonics, registers, keywords and directives as JSON\n");
    return help ? 0 : 2;
  }
  using namespace korven;
  std::printf("{\n");
  list("mnemonics", op_8086, {}, false);
  list("registers", wordregs, byteregs, false);
  list("keywords", operand_keywords, {}, false);
  list("directives", directives, {}, true);
  std::printf("}\n");
  return std::ferror(stdout) || std::fflush(stdout) != 0 ? 1 : 0;
}
