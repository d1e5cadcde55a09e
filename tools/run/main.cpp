// korven-run: runs a .COM image on an emulated 8086 with a small DOS, so that a program can be
// tried without a DOS machine. The program's exit code is passed through; the runner's own
// failures have codes of their own, listed in the usage text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dos_machine.h"

namespace {

constexpr int kBreakReached = 122;
constexpr int kCannotRun = 123;
constexpr int kLimitReached = 124;
constexpr int kUnhandledInterrupt = 125;
constexpr int kInvalidOpcode = 126;

constexpr unsigned long long kDefaultLimit = 100000000;

void usage(std::FILE* stream) {
  std::fprintf(
      stream,
      "usage: korven-run [option...] <program.com> [argument...]\n"
      "  runs a .COM image on an 8086 with a small DOS: standard input is the keyboard,\n"
      "  standard output the screen, and the files are those of drive C:\n"
      "  --dir DIR        the directory that is C:\\ (default: the current one)\n"
      "  --cpu 8086|386   386 lets the instructions of the 80186 to 80386 run (default 8086)\n"
      "  --limit N        stop after N instructions (default %llu)\n"
      "  --strict-dos     stop at a DOS function that is not provided, instead of AL=0\n"
      "  --fill BYTE      fill the memory past the image with BYTE (default 0)\n"
      "  --clock TIME     the date and time DOS gives, fixed: YYYY-MM-DDTHH:MM:SS\n"
      "  --trace[=FILE]   write each executed instruction and the registers after it\n"
      "                   (to standard error, or FILE)\n"
      "  --map FILE       a korven-list map: label names in the trace and for --break\n"
      "  --break ADDR     stop at ADDR (OFFSET, SEGMENT:OFFSET in hexadecimal, or a label)\n"
      "                   and print the registers and the stack\n"
      "  --version        print the version and exit\n"
      "exit codes: the program's own (INT 21h function 4Ch; 0 after INT 20h, RET or a divide\n"
      "  overflow), %d stopped at a --break address, %d the image cannot be run,\n"
      "  %d instruction limit reached, %d unhandled interrupt or DOS function,\n"
      "  %d invalid opcode, an instruction an 8086 lacks, or a CPU fault\n",
      kDefaultLimit, kBreakReached, kCannotRun, kLimitReached, kUnhandledInterrupt, kInvalidOpcode);
}

// Reads the image in constant memory: a file larger than the largest image is refused from its
// size, before anything is read.
bool read_file(const char* path, std::vector<uint8_t>& bytes, std::string& error) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    error = std::string("cannot be read: ") + std::strerror(fstat(fd, &info) != 0 ? errno : EISDIR);
    close(fd);
    return false;
  }
  constexpr size_t kMax = korven::DosMachine::kMaxImage;
  if (S_ISREG(info.st_mode) && uint64_t(info.st_size) > kMax) {
    error = "the image is " + std::to_string(info.st_size) +
            " bytes; a .COM program holds at most " + std::to_string(kMax) + " (0xFF00)";
    close(fd);
    return false;
  }
  // A pipe has no size: one byte past the largest image tells a larger one apart.
  bytes.resize(kMax + 1);
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::string("cannot be read: ") + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  close(fd);
  if (got > kMax) {
    error = "the image is more than " + std::to_string(kMax) +
            " bytes; a .COM program holds at most " + std::to_string(kMax) + " (0xFF00)";
    return false;
  }
  bytes.resize(got);
  return true;
}

// The name DOS gives the program: the last part of the path, in upper case and cut to 8.3.
std::string dos_program_name(const std::string& path) {
  std::string name =
      path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot),
              extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  if (base.size() > 8) base.resize(8);
  if (extension.size() > 3) extension.resize(3);
  if (base.empty()) base = "PROGRAM";
  return extension.empty() ? base : base + "." + extension;
}

bool parse_clock(const std::string& text, std::tm& time) {
  int year, month, day, hour, minute, second;
  char separator, end;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator,
                  &hour, &minute, &second, &end) != 7 ||
      (separator != 'T' && separator != ' '))
    return false;
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59 || hour < 0 || minute < 0 || second < 0)
    return false;
  time = std::tm{};
  time.tm_year = year - 1900;
  time.tm_mon = month - 1;
  time.tm_mday = day;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  // The day of the week, from the date alone.
  std::tm noon = time;
  noon.tm_hour = 12;
  time_t seconds = timegm(&noon);
  std::tm normal{};
  gmtime_r(&seconds, &normal);
  if (normal.tm_mday != day) return false;  // 31 April and the like
  time.tm_wday = normal.tm_wday;
  return true;
}

bool parse_hex(const std::string& text, uint32_t limit, uint32_t& value) {
  if (text.empty() || text.size() > 8) return false;
  char* end = nullptr;
  unsigned long parsed = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(text[0])) || parsed > limit)
    return false;
  value = uint32_t(parsed);
  return true;
}

int cannot_run(const std::string& message) {
  std::fprintf(stderr, "korven-run: %s\n", message.c_str());
  return kCannotRun;
}

}  // namespace

int main(int argc, char* argv[]) {
  unsigned long long limit = kDefaultLimit;
  korven::MachineOptions options;
  std::string trace_path, map_path;
  bool trace = false;
  std::vector<std::string> breaks;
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
    if (option == "--version") {
      std::printf("korven-run %s\n", KORVEN_VERSION);
      return 0;
    }
    if (option == "--strict-dos") {
      options.strict_dos = true;
      continue;
    }
    if (option == "--trace" || option.rfind("--trace=", 0) == 0) {
      trace = true;
      trace_path = option.size() > 8 ? option.substr(8) : "";
      if (option.size() == 8) return cannot_run("--trace= needs a file name");
      continue;
    }
    // The options with a value, as "--name VALUE" or "--name=VALUE".
    std::string name = option, value;
    size_t equals = option.find('=');
    if (equals != std::string::npos) {
      name = option.substr(0, equals);
      value = option.substr(equals + 1);
    }
    static const char* const kWithValue[] = {"--limit", "--dir", "--cpu",  "--fill",
                                             "--clock", "--map", "--break"};
    bool known = false;
    for (const char* with_value : kWithValue) known = known || name == with_value;
    if (!known) {
      std::fprintf(stderr, "korven-run: unknown option %s\n", option.c_str());
      usage(stderr);
      return kCannotRun;
    }
    if (equals == std::string::npos) {
      if (k + 1 >= argc) return cannot_run(name + " needs a value");
      value = argv[++k];
    }
    if (name == "--limit") {
      char* end = nullptr;
      errno = 0;
      limit = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0 ||
          limit == 0)
        return cannot_run("the limit must be a positive decimal number, not '" + value + "'");
    } else if (name == "--dir") {
      options.dir = value;
    } else if (name == "--cpu") {
      if (value != "8086" && value != "386")
        return cannot_run("--cpu takes 8086 or 386, not '" + value + "'");
      options.cpu_386 = value == "386";
    } else if (name == "--fill") {
      // Decimal, or hexadecimal after 0x: never octal, which a leading 0 would make it.
      bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
      std::string digits = hex ? value.substr(2) : value;
      char* end = nullptr;
      unsigned long fill = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
      if (digits.empty() || !std::isxdigit(static_cast<unsigned char>(digits[0])) || *end != '\0' ||
          fill > 0xFF)
        return cannot_run("--fill takes a byte (0 to 255, or 0x00 to 0xFF), not '" + value + "'");
      options.fill = uint8_t(fill);
    } else if (name == "--clock") {
      std::tm time{};
      if (!parse_clock(value, time))
        return cannot_run(
            "--clock takes a date and time from 1980 to 2099 as "
            "YYYY-MM-DDTHH:MM:SS, not '" +
            value + "'");
      options.clock = time;
    } else if (name == "--map") {
      map_path = value;
    } else {
      breaks.push_back(value);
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

  korven::SymbolMap map;
  std::string error;
  if (!map_path.empty()) {
    if (!map.load(map_path, error)) return cannot_run(map_path + ": " + error);
    options.map = &map;
  }
  for (const std::string& where : breaks) {
    uint32_t segment = korven::DosMachine::kSegment, offset = 0;
    size_t colon = where.find(':');
    bool parsed = colon == std::string::npos
                      ? parse_hex(where, 0xFFFF, offset)
                      : parse_hex(where.substr(0, colon), 0xFFFF, segment) &&
                            parse_hex(where.substr(colon + 1), 0xFFFF, offset);
    if (!parsed) {
      std::optional<uint16_t> address = map.address_of(where);
      if (!address)
        return cannot_run(
            "--break takes OFFSET or SEGMENT:OFFSET in hexadecimal or a label of "
            "the --map file, not '" +
            where + "'");
      offset = *address;
    }
    options.breaks.insert((segment << 4) + offset);
  }

  std::vector<uint8_t> image;
  if (!read_file(path, image, error)) return cannot_run(std::string(path) + ": " + error);
  options.program_name = dos_program_name(path);

  std::FILE* trace_file = nullptr;
  if (trace) {
    trace_file = trace_path.empty() ? stderr : std::fopen(trace_path.c_str(), "w");
    if (trace_file == nullptr) return cannot_run(trace_path + ": " + std::strerror(errno));
    options.trace = trace_file;
  }
  int status = kCannotRun;
  {
    korven::DosMachine machine(STDIN_FILENO, stdout, stderr);
    if (!machine.load(image, tail, options, error)) {
      std::fprintf(stderr, "korven-run: %s: %s\n", path, error.c_str());
    } else {
      korven::Outcome outcome = machine.run(limit);
      switch (outcome.ending) {
      case korven::Ending::kExited:
      case korven::Ending::kDivideOverflow:
        status = outcome.exit_code;
        break;
      case korven::Ending::kBreak:
        status = kBreakReached;
        break;
      case korven::Ending::kInstructionLimit:
        status = kLimitReached;
        break;
      case korven::Ending::kUnhandledInterrupt:
        status = kUnhandledInterrupt;
        break;
      case korven::Ending::kInvalidOpcode:
      case korven::Ending::kCpuFault:
        status = kInvalidOpcode;
        break;
      }
      if (!outcome.message.empty())
        std::fprintf(stderr, "korven-run: %s: %s\n", path, outcome.message.c_str());
    }
  }
  if (trace_file != nullptr && trace_file != stderr) std::fclose(trace_file);
  return status;
}
