// korven-run: runs a .COM image on our own 8086 with a small DOS, so that a program can be
// tried without a DOS machine. The program's exit code is passed through; the runner's own
// failures have codes of their own, listed in the usage text.
#include <fcntl.h>
#include <poll.h>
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
#ifdef KORVEN_CPU_TEST
#include "machine/cpu_test.h"
#endif

namespace {

constexpr int kOutputFailed = 121;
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
      "       korven-run --cpu-test DIR\n"
      "  runs a .COM image on an 8086 with a small DOS: standard input is the keyboard,\n"
      "  standard output the screen, and the files are those of drive C:\n"
      "  --dir DIR        the directory that is C:\\ (default: the current one)\n"
      "  --quota BYTES    what the program may add to the files of C: (default %llu)\n"
      "  --cpu 8086|186   the processor (default 8086)\n"
      "  --limit N        stop after N instructions (default %llu)\n"
      "  --lenient-dos    a DOS function that is not provided returns AL=0 instead of stopping\n"
      "  --strict-dos     stop at a DOS function that is not provided (the default)\n"
      "  --fill BYTE      fill the memory past the image with BYTE (default 0)\n"
      "  --clock TIME     the date and time DOS gives, fixed: YYYY-MM-DDTHH:MM:SS\n"
      "  --trace[=FILE]   write each executed instruction and the registers after it\n"
      "                   (to standard error, or FILE)\n"
      "  --map FILE       a korven-list map: label names in the trace and for --break\n"
      "  --break ADDR     stop at ADDR (OFFSET, SEGMENT:OFFSET in hexadecimal, or a label)\n"
      "                   and print the registers and the stack\n"
      "  --cpu-test DIR   run the processor against recorded vectors (*.json.gz files)\n"
      "  --version        print the version and exit\n"
      "exit codes: the program's own (INT 21h function 4Ch; 0 after INT 20h, RET or a divide\n"
      "  overflow), %d output or trace cannot be written, %d stopped at a --break address,\n"
      "  %d the image cannot be run, %d instruction limit reached, %d unhandled interrupt or\n"
      "  DOS function, %d an opcode the processor lacks\n",
      static_cast<unsigned long long>(korven::DosFiles::kDefaultQuota), kDefaultLimit,
      kOutputFailed, kBreakReached, kCannotRun, kLimitReached, kUnhandledInterrupt, kInvalidOpcode);
}

// The program's console over korven-run's standard streams. Input is read in blocks of its own,
// so that function 0Bh can tell whether a key is waiting, a byte at a time from a terminal;
// standard output is kept in a buffer and written out before the program waits for a key.
class StdioConsole : public korven::Console {
 public:
  StdioConsole() {
    for (int fd = 0; fd < 3; ++fd) terminal_[fd] = isatty(fd) != 0;
  }
  ~StdioConsole() override { flush(); }

  int read() override {
    if (next_ < got_) return block_[next_++];
    if (ended_) return kEnd;
    flush();
    fill();
    return next_ < got_ ? block_[next_++] : kEnd;
  }
  bool ready() override {
    if (next_ < got_) return true;
    if (ended_) return false;
    pollfd waiting{STDIN_FILENO, POLLIN, 0};
    if (poll(&waiting, 1, 0) <= 0) return false;
    fill();
    return next_ < got_;
  }
  bool write(int handle, const uint8_t* bytes, size_t size) override {
    if (error_ != 0) return false;
    if (handle == 2) return flush() && write_all(STDERR_FILENO, bytes, size);
    if (buffer_.size() + size > kBuffer && !flush()) return false;
    if (size >= kBuffer) return write_all(STDOUT_FILENO, bytes, size);
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return !terminal_[1] || flush();
  }
  bool redirected(int handle) const override { return !terminal_[handle]; }
  bool ended() const override { return ended_ && next_ >= got_; }
  bool flush() override {
    if (error_ != 0) return false;
    bool done = write_all(STDOUT_FILENO, buffer_.data(), buffer_.size());
    buffer_.clear();
    return done;
  }
  int error() const { return error_; }

 private:
  static constexpr size_t kBuffer = 1 << 16;
  void fill() {
    ssize_t n;
    do {
      n = ::read(STDIN_FILENO, block_, terminal_[0] ? 1 : sizeof block_);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      ended_ = true;
      return;
    }
    got_ = size_t(n);
    next_ = 0;
  }
  bool write_all(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
      ssize_t n = ::write(fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        return false;
      }
      bytes += n;
      size -= size_t(n);
    }
    return true;
  }

  bool terminal_[3] = {};
  uint8_t block_[512] = {};
  size_t got_ = 0, next_ = 0;
  bool ended_ = false;
  std::vector<uint8_t> buffer_;
  int error_ = 0;
};

// Whether two paths name the same file, by what they resolve to.
bool same_file(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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

// --cpu-test: the processor against a directory of recorded vectors, one line per vector that
// differs and the count at the end.
int run_cpu_test(const std::string& dir) {
#ifdef KORVEN_CPU_TEST
  int status = korven::run_cpu_tests(dir, stdout);
  return status == 2 ? kCannotRun : status;
#else
  return cannot_run("--cpu-test " + dir + ": built without the vector runner (zlib, JSON)");
#endif
}

// A standard stream that was closed when the program started is opened on /dev/null, for
// reading only, before anything else is opened: a file opened later would otherwise take its
// number and receive what was meant for the stream. Writes to it still fail, as they did.
void hold_standard_streams() {
  for (int fd = 0; fd < 3; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int held = open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) close(held);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  hold_standard_streams();
  unsigned long long limit = kDefaultLimit;
  korven::MachineOptions options;
  std::string trace_path, map_path;
  bool trace = false;
  std::vector<std::string> breaks;
  std::string cpu_test;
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
    if (option == "--strict-dos" || option == "--lenient-dos") {
      options.lenient_dos = option == "--lenient-dos";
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
    static const char* const kWithValue[] = {"--limit", "--dir",   "--cpu",
                                             "--fill",  "--clock", "--map",
                                             "--break", "--quota", "--cpu-test"};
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
    } else if (name == "--quota") {
      char* end = nullptr;
      errno = 0;
      unsigned long long quota = std::strtoull(value.c_str(), &end, 10);
      if (value.empty() || value[0] < '0' || value[0] > '9' || *end != '\0' || errno != 0)
        return cannot_run("the quota must be a decimal number of bytes, not '" + value + "'");
      options.quota = quota;
    } else if (name == "--cpu-test") {
      cpu_test = value;
    } else if (name == "--cpu") {
      if (value != "8086" && value != "186")
        return cannot_run("--cpu takes 8086 or 186, not '" + value + "'");
      options.cpu = value == "186" ? korven::CpuModel::k80186 : korven::CpuModel::k8086;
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
  if (!cpu_test.empty()) {
    if (k < argc) return cannot_run("--cpu-test takes no program");
    return run_cpu_test(cpu_test);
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
  // The trace never overwrites the program or the map, whatever name leads to them.
  if (trace && !trace_path.empty()) {
    if (same_file(trace_path, path))
      return cannot_run("--trace=" + trace_path + " names the program itself");
    if (!map_path.empty() && same_file(trace_path, map_path))
      return cannot_run("--trace=" + trace_path + " names the --map file");
  }
  // A trace file is written beside its name and renamed into place at the end; a device or a
  // pipe is written as it is.
  std::string temporary;
  if (trace) {
    struct stat info;
    if (trace_path.empty()) {
      trace_file = stderr;
    } else if (stat(trace_path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      trace_file = std::fopen(trace_path.c_str(), "w");
    } else {
      temporary = trace_path + ".XXXXXX";
      int fd = mkstemp(temporary.data());
      if (fd >= 0) {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        trace_file = fdopen(fd, "w");
        if (trace_file == nullptr) close(fd);
      }
    }
    if (trace_file == nullptr) {
      int error_number = errno;
      if (!temporary.empty()) unlink(temporary.c_str());
      return cannot_run(trace_path + ": " + std::strerror(error_number));
    }
    options.trace = trace_file;
  }
  int status = kCannotRun;
  {
    StdioConsole console;
    korven::DosMachine machine(console);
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
      case korven::Ending::kPaused:
        status = kLimitReached;
        break;
      case korven::Ending::kUnhandledInterrupt:
      case korven::Ending::kWaitingForInput:
        status = kUnhandledInterrupt;
        break;
      case korven::Ending::kInvalidOpcode:
      case korven::Ending::kCpuFault:
        status = kInvalidOpcode;
        break;
      case korven::Ending::kOutputFailed:
        status = kOutputFailed;
        if (console.error() != 0 && outcome.message.find("output") != std::string::npos)
          outcome.message += std::string(": ") + std::strerror(console.error());
        break;
      }
      if (!outcome.message.empty())
        std::fprintf(stderr, "korven-run: %s: %s\n", path, outcome.message.c_str());
    }
  }
  if (trace_file != nullptr && trace_file != stderr) {
    bool written = std::fclose(trace_file) == 0;
    int error_number = errno;
    if (written && !temporary.empty() && std::rename(temporary.c_str(), trace_path.c_str()) != 0) {
      written = false;
      error_number = errno;
    }
    if (!written) {
      if (!temporary.empty()) unlink(temporary.c_str());
      if (status != kOutputFailed)
        std::fprintf(stderr, "korven-run: %s: the trace cannot be written: %s\n",
                     trace_path.c_str(), std::strerror(error_number));
      status = kOutputFailed;
    }
  }
  return status;
}
