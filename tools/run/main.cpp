// korven-run: runs a .COM image on an emulated 8086-compatible CPU with a small DOS, so that a
// program can be tried without a DOS machine. The program's exit code is passed through; the
// runner's own failures have codes of their own, listed in the usage text.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos_machine.h"

namespace {

constexpr int kCannotRun = 123;
constexpr int kLimitReached = 124;
constexpr int kUnhandledInterrupt = 125;
constexpr int kInvalidOpcode = 126;

constexpr unsigned long long kDefaultLimit = 100000000;

void usage(std::FILE* stream) {
  std::fprintf(stream,
               "usage: korven-run [--limit N] <program.com> [argument...]\n"
               "  runs a .COM image: standard input is the keyboard, standard output the screen\n"
               "  --limit N  stop after N instructions (default %llu)\n"
               "exit codes: the program's own (INT 21h function 4Ch; 0 after INT 20h or RET),\n"
               "  %d the image cannot be run, %d instruction limit reached,\n"
               "  %d unhandled interrupt or DOS function, %d invalid opcode or CPU fault\n",
               kDefaultLimit, kCannotRun, kLimitReached, kUnhandledInterrupt, kInvalidOpcode);
}

bool read_file(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  // Read one byte past the largest image, so that a larger file is told apart without reading
  // all of it.
  bytes.resize(korven::DosMachine::kMaxImage + 1);
  size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
  int read_error = std::ferror(file) != 0 ? errno : 0;
  if (got == bytes.size()) {
    std::fseek(file, 0, SEEK_END);
    long size = std::ftell(file);
    if (size > 0) got = size_t(size);
  }
  std::fclose(file);
  if (read_error != 0) {
    error = std::string("cannot be read: ") + std::strerror(read_error);
    return false;
  }
  bytes.resize(got);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  unsigned long long limit = kDefaultLimit;
  int k = 1;
  for (; k < argc && argv[k][0] == '-' && argv[k][1] != '\0'; ++k) {
    std::string option = argv[k];
    if (option == "--") {
      ++k;
      break;
    }
    if (option == "-h" || option == "--help") {
      usage(stdout);
      return 0;
    }
    std::string value;
    if (option == "--limit" && k + 1 < argc) {
      value = argv[++k];
    } else if (option.rfind("--limit=", 0) == 0) {
      value = option.substr(8);
    } else {
      std::fprintf(stderr, "korven-run: unknown option %s\n", option.c_str());
      usage(stderr);
      return kCannotRun;
    }
    char* end = nullptr;
    errno = 0;
    limit = std::strtoull(value.c_str(), &end, 10);
    if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
        limit == 0) {
      std::fprintf(stderr, "korven-run: the limit must be a positive decimal number, not '%s'\n",
                   value.c_str());
      return kCannotRun;
    }
  }
  if (k >= argc) {
    usage(stderr);
    return kCannotRun;
  }
  const char* path = argv[k++];
  // DOS hands the program everything after its name, with the blank that separates it.
  std::string tail;
  for (; k < argc; ++k) tail += std::string(" ") + argv[k];

  std::vector<uint8_t> image;
  std::string error;
  if (!read_file(path, image, error)) {
    std::fprintf(stderr, "korven-run: %s: %s\n", path, error.c_str());
    return kCannotRun;
  }
  korven::DosMachine machine(stdin, stdout, stderr);
  if (!machine.load(image, tail, error)) {
    std::fprintf(stderr, "korven-run: %s: %s\n", path, error.c_str());
    return kCannotRun;
  }
  korven::Outcome outcome = machine.run(limit);
  switch (outcome.ending) {
  case korven::Ending::kExited:
    return outcome.exit_code;
  case korven::Ending::kInstructionLimit:
    std::fprintf(stderr, "korven-run: %s: %s\n", path, outcome.message.c_str());
    return kLimitReached;
  case korven::Ending::kUnhandledInterrupt:
    std::fprintf(stderr, "korven-run: %s: %s\n", path, outcome.message.c_str());
    return kUnhandledInterrupt;
  case korven::Ending::kInvalidOpcode:
  case korven::Ending::kCpuFault:
    std::fprintf(stderr, "korven-run: %s: %s\n", path, outcome.message.c_str());
    return kInvalidOpcode;
  }
  return kCannotRun;
}
