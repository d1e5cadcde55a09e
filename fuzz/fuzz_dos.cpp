// korven-run's whole DOS machine on arbitrary bytes as a .COM image. The first byte chooses the
// processor, lenient DOS, a trace, a console whose output fails and the fill byte; the second
// how many of the following bytes are the keyboard's input (then the input ends); the rest is the
// image. Drive C: is a scratch directory with a small quota, set up afresh for every input beside
// a directory of its own that the program must never reach. Whatever the bytes, the run must end
// within its limit (the machine's own work counted in), write nothing outside C:, add no more to
// C: than the quota allows, and do it without a sanitizer report.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/run/dos_machine.h"

namespace fs = std::filesystem;

namespace {

// A traced run formats every instruction, which is slow under the sanitizers: it runs fewer.
constexpr uint64_t kLimit = 20000, kTracedLimit = 1000;
constexpr uint64_t kQuota = 1 << 18;

class BufferConsole : public korven::Console {
 public:
  BufferConsole(const uint8_t* keys, size_t size, bool failing)
      : keys_(keys), size_(size), failing_(failing) {}
  int read() override { return next_ < size_ ? keys_[next_++] : kEnd; }
  bool ready() override { return next_ < size_; }
  bool write(int, const uint8_t*, size_t size) override {
    written_ += size;
    return !failing_ || written_ < 16;
  }
  bool ended() const override { return next_ >= size_; }

 private:
  const uint8_t* keys_;
  size_t size_, next_ = 0;
  bool failing_;
  size_t written_ = 0;
};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz_dos: %s\n", what.c_str());
  std::abort();
}

void write_file(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail("cannot write " + path.string());
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

// The scratch directories, made once: <base>/c is drive C:, <base>/outside holds one file the
// program must leave alone.
const fs::path& base() {
  static fs::path made = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_dos.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) fail("cannot make a scratch directory");
    fs::path dir = pattern;
    fs::create_directory(dir / "outside");
    write_file(dir / "outside" / "KEEP.TXT", "keep");
    std::atexit([] {
      std::error_code e;
      fs::remove_all(base(), e);
    });
    return dir;
  }();
  return made;
}

// Drive C: as every input finds it: a file in upper case, one in lower case, a subdirectory
// with a file, and a symbolic link out of it that DOS must not follow.
void reset_drive(const fs::path& c) {
  std::error_code e;
  // A program can take the write permission away from nothing but files it made; give it back
  // so that they can be removed.
  if (fs::exists(c, e)) {
    for (auto it = fs::recursive_directory_iterator(c, e); !e && it != fs::end(it); it.increment(e))
      if (!it->is_symlink(e))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e);
  }
  fs::remove_all(c, e);
  if (e) fail("cannot empty " + c.string() + ": " + e.message());
  fs::create_directory(c);
  write_file(c / "HELLO.TXT", "hello, world\r\n");
  write_file(c / "lower.txt", "lower");
  fs::create_directory(c / "SUB");
  write_file(c / "SUB" / "DEEP.DAT", std::string(300, 'x'));
  fs::create_directory_symlink("../outside", c / "LINK");
}

constexpr uint64_t kSeeded = 14 + 5 + 300;

// The bytes of the plain files under `dir`, by a walk that follows no link.
uint64_t bytes_under(const fs::path& dir) {
  uint64_t total = 0;
  std::error_code e;
  for (auto it = fs::recursive_directory_iterator(dir, e); !e && it != fs::end(it);
       it.increment(e)) {
    struct stat info;
    if (lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode))
      total += uint64_t(info.st_size);
  }
  return total;
}

void check_outside(const fs::path& dir) {
  std::error_code e;
  size_t entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, e)) {
    (void)entry;
    ++entries;
  }
  if (entries != 2) fail("the base directory holds " + std::to_string(entries) + " entries");
  entries = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir / "outside", e)) {
    (void)entry;
    ++entries;
  }
  struct stat info;
  if (entries != 1 || lstat((dir / "outside" / "KEEP.TXT").c_str(), &info) != 0 ||
      info.st_size != 4 || !S_ISREG(info.st_mode))
    fail("the directory beside C: was changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t mode = data[0];
  size_t keys = std::min<size_t>(data[1], size - 3);
  const uint8_t* input = data + 2;
  std::vector<uint8_t> image(data + 2 + keys, data + size);
  if (image.size() > korven::DosMachine::kMaxImage) image.resize(korven::DosMachine::kMaxImage);

  const fs::path& dir = base();
  reset_drive(dir / "c");
  static std::FILE* null_trace = std::fopen("/dev/null", "w");

  {
    BufferConsole console(input, keys, (mode & 4) != 0);
    korven::MachineOptions options;
    options.dir = (dir / "c").string();
    options.cpu = (mode & 1) ? korven::CpuModel::k80186 : korven::CpuModel::k8086;
    options.lenient_dos = (mode & 2) != 0;
    options.quota = kQuota;
    options.fill = (mode & 0x10) ? 0xCC : (mode & 0x20) ? 0xFF : 0;
    std::tm fixed{};
    fixed.tm_year = 90;
    fixed.tm_mday = 1;
    options.clock = fixed;
    const bool traced = (mode & 8) && null_trace != nullptr;
    if (traced) options.trace = null_trace;
    const uint64_t limit = traced ? kTracedLimit : kLimit;
    korven::DosMachine machine(console);
    std::string error;
    if (!machine.load(image, " A:B C", options, error)) {
      if (!image.empty()) fail("a loadable image was refused: " + error);
      return 0;
    }
    korven::Outcome outcome = machine.run(limit);
    // One service's work may go past the limit (the stop comes after it), never far past.
    if (machine.executed() > limit + 0x20000)
      fail("ran " + std::to_string(machine.executed()) + " instructions");
    if (outcome.ending == korven::Ending::kPaused ||
        outcome.ending == korven::Ending::kWaitingForInput)
      fail("run() paused");
    if (outcome.ending != korven::Ending::kExited &&
        outcome.ending != korven::Ending::kDivideOverflow && outcome.message.empty())
      fail("ending " + std::to_string(int(outcome.ending)) + " without a message");
    // A run after the end is bounded as well.
    machine.run(limit);
    if (machine.executed() > 2 * limit + 0x40000)
      fail("ran " + std::to_string(machine.executed()) + " instructions in two runs");
  }
  check_outside(dir);
  uint64_t used = bytes_under(dir / "c");
  if (used > kSeeded + kQuota) fail("C: holds " + std::to_string(used) + " bytes");
  return 0;
}
