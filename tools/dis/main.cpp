// korven-dis: any .COM image back to KORVEN source that korven assembles to the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "disassembler.h"

namespace {

constexpr const char* kUsage =
    "usage: korven-dis [options] IMAGE [-o SOURCE]\n"
    "Writes KORVEN source that korven assembles back to IMAGE, byte for byte.\n"
    "\n"
    "  -o SOURCE     write the source there (default: standard output)\n"
    "  -m MAP        take the names of a korven-list map, and its code labels as code\n"
    "  --org ADDR    the address IMAGE is loaded at, in hexadecimal (default 0100)\n"
    "  --linear      decode from the first byte to the last, without following jumps\n"
    "  --no-comments leave out the address and bytes after each statement\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when the source is written, 2 for a usage or file error.\n";

constexpr size_t kMaxImage = 0xFF00;  // what DOS can load as a .COM program

int usage_error(const std::string& why) {
  std::fprintf(stderr, "korven-dis: %s\nTry 'korven-dis --help' for more information.\n",
               why.c_str());
  return 2;
}

int file_error(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "korven-dis: cannot %s %s: %s\n", what, path.c_str(), std::strerror(error));
  return 2;
}

// Reads at most `limit` + 1 bytes, enough to tell that a file is too large.
bool read_file(const std::string& path, std::string& out, size_t limit) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char block[1 << 16];
  for (size_t got; out.size() <= limit && (got = std::fread(block, 1, sizeof block, f)) > 0;)
    out.append(block, got);
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  errno = failed ? (saved ? saved : EIO) : 0;
  return !failed;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return false;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t put = write(fd, text.data() + done, text.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(put);
  }
  return true;
}

// Writes the source beside its target and renames it into place, so that a failed run leaves
// the old file whole. A device (such as /dev/null) is written directly; a directory or any
// other kind of file is refused.
int write_source(const std::string& path, const std::string& text) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return file_error("write", path, EISDIR);
    if (!S_ISCHR(st.st_mode)) {
      std::fprintf(stderr, "korven-dis: cannot write %s: not a regular file or a device\n",
                   path.c_str());
      return 2;
    }
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return file_error("write", path, errno);
    const bool ok = write_all(fd, text);
    const int saved = errno;
    close(fd);
    return ok ? 0 : file_error("write", path, saved);
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string temp = dir + (slash == std::string::npos ? "/" : "") + ".korven-dis-XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) return file_error("write", path, errno);
  temp = name.data();
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text);
  int saved = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  if (ok && rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    return file_error("write", path, saved);
  }
  return 0;
}

bool parse_address(std::string_view text, uint16_t& out) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  if (!text.empty() && (text.back() == 'h' || text.back() == 'H')) text.remove_suffix(1);
  if (text.empty()) return false;
  uint32_t value = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
    if (digit < 0) return false;
    value = value * 16 + uint32_t(digit);
    if (value > 0xFFFF) return false;
  }
  out = uint16_t(value);
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string image_path, output_path, map_path;
  bool have_image = false;
  korven::DisOptions options;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    auto value = [&](std::string& into) {
      if (k + 1 >= argc) return false;
      into = argv[++k];
      return true;
    };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korven-dis %s\n", KORVEN_VERSION);
      return 0;
    } else if (arg == "-o") {
      if (!value(output_path)) return usage_error("option -o needs a file name");
    } else if (arg == "-m") {
      if (!value(map_path)) return usage_error("option -m needs a file name");
    } else if (arg == "--org") {
      std::string text;
      if (!value(text) || !parse_address(text, options.origin))
        return usage_error("option --org needs a hexadecimal address from 0 to FFFF");
    } else if (arg == "--linear") {
      options.linear = true;
    } else if (arg == "--no-comments") {
      options.comments = false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usage_error("unknown option " + std::string(arg));
    } else if (have_image) {
      return usage_error("more than one image: " + std::string(arg));
    } else {
      image_path = arg;
      have_image = true;
    }
  }
  if (!have_image) return usage_error("no image given");
  if (!output_path.empty() && (same_file(output_path, image_path) ||
                               (!map_path.empty() && same_file(output_path, map_path))))
    return usage_error(output_path + " is an input; name another output file");

  std::string image;
  if (!read_file(image_path, image, kMaxImage)) return file_error("read", image_path, errno);
  if (image.size() > kMaxImage) {
    std::fprintf(stderr,
                 "korven-dis: %s is larger than FF00h bytes, the most a .COM program can be\n",
                 image_path.c_str());
    return 2;
  }
  if (!map_path.empty()) {
    std::string map;
    // No map of a .COM image comes near 64 MiB: a larger file (a device that never ends, say)
    // is no map, and is refused rather than read in part.
    constexpr size_t kLargestMap = size_t(64) << 20;
    if (!read_file(map_path, map, kLargestMap)) return file_error("read", map_path, errno);
    if (map.size() > kLargestMap) {
      std::fprintf(stderr,
                   "korven-dis: %s is larger than 64 MiB, which no map of a .COM image is\n",
                   map_path.c_str());
      return 2;
    }
    options.names = korven::read_map(map);
  }
  korven::DisResult result;
  try {
    result =
        korven::disassemble(reinterpret_cast<const uint8_t*>(image.data()), image.size(), options);
  } catch (const std::bad_alloc&) {
    std::fputs("korven-dis: out of memory\n", stderr);
    return 2;
  }
  if (!result.verified) {
    std::fputs("korven-dis: the source does not assemble back to the image\n", stderr);
    return 2;
  }
  if (output_path.empty()) {
    if (!write_all(STDOUT_FILENO, result.source))
      return file_error("write", "standard output", errno);
    return 0;
  }
  return write_source(output_path, result.source);
}
