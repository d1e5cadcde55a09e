// korven-list: assembles like korven, and writes what daily work needs beside the image: a
// listing, a symbol map, diagnostics an editor can jump to, an exit status make can trust, and
// warnings for the pitfalls of the language.
//
// Every output is written to a new file beside the one it replaces and renamed over it once it is
// complete, so that a run that fails part way leaves the old file as it was; the image is renamed
// into place only when the source has no error, and an old image is removed otherwise. Names are
// compared by the file they lead to, also when that file does not exist yet.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listing/listing.h"

namespace {

constexpr const char* kUsage =
    "usage: korven-list [options] SOURCE\n"
    "Assembles SOURCE as korven does, with diagnostics an editor can read.\n"
    "\n"
    "  -o IMAGE    write the image (none, and an old one removed, when SOURCE has an error)\n"
    "  -l LISTING  write a listing: line, address, bytes and source text\n"
    "  -m MAP      write a symbol map: every name with its address, by address and by name\n"
    "  -v          print a summary line on standard output\n"
    "  -Wall       all pitfall warnings (the default)\n"
    "  -Wnone      no pitfall warnings\n"
    "  -WNAME, -Wno-NAME  one pitfall warning on or off\n"
    "  -Werror     a warning fails the run like an error\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 without errors, 1 when SOURCE has an error, 2 for a usage or file error.\n";

std::string shown(const std::string& path) { return korven::escaped_name(path); }

int usage_error(const std::string& why) {
  std::fprintf(stderr, "korven-list: %s\nTry 'korven-list --help' for more information.\n",
               why.c_str());
  return 2;
}

int file_error(const char* what, const std::string& path, int error) {
  std::fprintf(stderr, "korven-list: cannot %s %s: %s\n", what, shown(path).c_str(),
               std::strerror(error));
  return 2;
}

// The file a name leads to: its directory made absolute and the links on the way followed, the
// last one too, also when it leads nowhere yet. Two names of one file, existing or not, give the
// same path. A name whose directory does not exist stays as it is: nothing can be written there.
std::string resolved(std::string path) {
  for (int links = 0; links < 40; ++links) {
    const size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..") {
      char real[PATH_MAX];
      return realpath(path.c_str(), real) ? std::string(real) : path;
    }
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) return path;
    std::string full = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + base;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return full;
    char target[PATH_MAX];
    const ssize_t n = readlink(full.c_str(), target, sizeof target - 1);
    if (n <= 0) return full;
    target[n] = '\0';
    path = target[0] == '/' ? std::string(target) : std::string(real) + "/" + target;
  }
  return path;  // a loop of links: opening it fails
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0) {
    return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
  }
  return resolved(a) == resolved(b);
}

// One output: a new file beside its target, renamed over it when complete. A target that exists
// and is no regular file (a device, a pipe) is written directly.
struct Output {
  explicit Output(std::string given) : name(std::move(given)) {}
  std::string name;    // as given
  std::string target;  // what it leads to
  std::string temp;    // the new file; empty when writing the target directly
  int fd = -1;
  int device = -1;  // a target that is no regular file, which a spooled output goes to last

  // False, with errno set, when no file can be made. `spooled`: an output that may have to be
  // written again from its start (the listing) goes to a device or a pipe only once it is
  // complete, through a file in $TMPDIR.
  bool open(bool spooled = false) {
    target = resolved(name);
    struct stat st;
    const bool exists = stat(name.c_str(), &st) == 0;
    // A device, a pipe, or a name under /dev (/dev/stdout leads to whatever the descriptor is) is
    // written as it is named.
    if ((exists && !S_ISREG(st.st_mode)) || name.rfind("/dev/", 0) == 0) {
      device = ::open(name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (device < 0 || !spooled) {
        std::swap(fd, device);
        return fd >= 0;
      }
      const char* dir = std::getenv("TMPDIR");
      std::string spool = std::string(dir && *dir ? dir : "/tmp") + "/korven-list-XXXXXX";
      fd = mkstemp(spool.data());
      if (fd >= 0) unlink(spool.c_str());
      return fd >= 0;
    }
    const size_t slash = target.rfind('/');
    temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
    fd = mkstemp(temp.data());
    if (fd < 0) {
      temp.clear();
      return false;
    }
    // The new file keeps the permissions of the one it replaces, or gets those a file created by
    // the name would get.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? st.st_mode & 07777 : 0666 & ~mask);
    return true;
  }
  // A spooled output: its bytes, from the start, to the device.
  bool copy_to_device() {
    char block[1 << 16];
    for (off_t at = 0;;) {
      const ssize_t got = pread(fd, block, sizeof block, at);
      if (got < 0) return false;
      if (got == 0) return true;
      for (ssize_t done = 0; done < got;) {
        const ssize_t n = write(device, block + done, size_t(got - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          if (n == 0) errno = ENOSPC;
          return false;
        }
        done += n;
      }
      at += got;
    }
  }
  // Drops the new file.
  void discard() {
    if (fd >= 0) close(fd);
    if (device >= 0) close(device);
    fd = device = -1;
    if (!temp.empty()) unlink(temp.c_str());
    temp.clear();
  }
  // Closes the file and puts it in place; false, with errno set, when that fails.
  bool commit() {
    if (device >= 0) {
      const bool copied = copy_to_device();
      const int saved = errno;
      const bool closed = close(device) == 0;
      device = -1;
      if (!copied || !closed) {
        discard();
        errno = copied ? errno : saved;
        return false;
      }
    }
    const int closed = fd >= 0 ? close(fd) : 0;
    fd = -1;
    if (closed != 0) {
      const int saved = errno;
      discard();
      errno = saved;
      return false;
    }
    if (!temp.empty() && rename(temp.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      discard();
      errno = saved;
      return false;
    }
    temp.clear();
    return true;
  }
  // Removes an image left by an earlier run, so that make never takes a broken image as up to
  // date. Only a regular file is removed: a device or a directory of that name is not the image.
  void remove_old() const {
    struct stat st;
    if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(target.c_str());
  }
};

// A failed write to standard output or standard error is a failed run like any other.
int streams_status() {
  const bool out_failed = std::fflush(stdout) != 0 || std::ferror(stdout);
  const int out_error = errno;
  if (out_failed) {
    std::fprintf(stderr, "korven-list: cannot write standard output: %s\n",
                 std::strerror(out_error));
  }
  const bool err_failed = std::fflush(stderr) != 0 || std::ferror(stderr);
  return out_failed || err_failed ? 2 : 0;
}

int run(int argc, char* argv[]) {
  korven::ListingOptions options;
  std::string source_path, image_path, listing_path, map_path;
  bool verbose = false, have_source = false, options_end = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_source) return usage_error("more than one source: " + shown(std::string(arg)));
      source_path = arg;
      have_source = true;
      continue;
    }
    if (arg == "--") {
      options_end = true;
    } else if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("korven-list %s\n", KORVEN_VERSION);
      return 0;
    } else if (arg == "-v") {
      verbose = true;
    } else if (arg.size() >= 2 && (arg[1] == 'o' || arg[1] == 'l' || arg[1] == 'm')) {
      std::string value;
      if (arg.size() > 2) {
        value = arg.substr(2);
      } else if (k + 1 < argc) {
        value = argv[++k];
      } else {
        return usage_error("option " + std::string(arg) + " needs a file name");
      }
      if (value.empty())
        return usage_error("option " + std::string(arg.substr(0, 2)) + " needs a file name");
      (arg[1] == 'o' ? image_path : arg[1] == 'l' ? listing_path : map_path) = value;
    } else if (!korven::apply_warning_option(options, arg)) {
      return usage_error("unknown option " + shown(std::string(arg)));
    }
  }
  if (!have_source) return usage_error("no source given");

  // An output that names the source, or another output, would destroy what it is made from.
  const std::string* outputs[] = {&image_path, &listing_path, &map_path};
  for (size_t x = 0; x < 3; ++x) {
    if (outputs[x]->empty()) continue;
    if (same_file(*outputs[x], source_path)) {
      return usage_error(shown(*outputs[x]) + " is the source; name another output file");
    }
    for (size_t y = x + 1; y < 3; ++y) {
      if (!outputs[y]->empty() && same_file(*outputs[x], *outputs[y])) {
        return usage_error(shown(*outputs[x]) + " is named for two outputs");
      }
    }
  }

  std::FILE* source = std::fopen(source_path.c_str(), "rb");
  if (!source) return file_error("read", source_path, errno);
  struct stat st;
  if (fstat(fileno(source), &st) != 0 || S_ISDIR(st.st_mode)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    std::fclose(source);
    return file_error("read", source_path, error);
  }

  Output image{image_path}, listing{listing_path}, map{map_path};
  Output* const all[] = {&listing, &map, &image};
  for (Output* o : all) {
    if (o->name.empty() || o->open(o == &listing)) continue;
    const int error = errno;
    for (Output* p : all) p->discard();
    std::fclose(source);
    return file_error("write", o->name, error);
  }
  options.source_name = source_path;
  korven::ListingSummary run;
  try {
    std::optional<korven::TextOut> listing_out, map_out;
    if (listing.fd >= 0) listing_out.emplace(listing.fd);
    if (map.fd >= 0) map_out.emplace(map.fd);
    korven::ListingFiles files;
    if (image.fd >= 0) {
      // The core closes the stream; the descriptor is the Output's to close.
      const int fd = dup(image.fd);
      files.image = fd >= 0 ? fdopen(fd, "wb") : nullptr;
      if (!files.image) {
        const int error = errno;
        if (fd >= 0) close(fd);
        for (Output* p : all) p->discard();
        std::fclose(source);
        return file_error("write", image.name, error);
      }
    }
    files.listing = listing_out ? &*listing_out : nullptr;
    files.map = map_out ? &*map_out : nullptr;
    run = korven::assemble_listing(source, options, files);
    std::fclose(source);
    source = nullptr;
    if (run.read_failed) {
      for (Output* p : all) p->discard();
      return file_error("read", source_path, EIO);
    }
    int status = korven::exit_status(run, options);
    for (const korven::ListedDiagnostic& d : run.diagnostics) {
      std::fputs(d.text.c_str(), stderr);
      std::fputc('\n', stderr);
    }
    // The listing and the map are written whatever the source holds.
    for (auto [out, o] : {std::pair{&listing_out, &listing}, std::pair{&map_out, &map}}) {
      if (!*out) continue;
      (*out)->flush();
      if ((*out)->failed()) {
        o->discard();
        status = file_error("write", o->name, (*out)->error());
      } else if (!o->commit()) {
        status = file_error("write", o->name, errno);
      }
    }
    if (run.image_failed) status = file_error("write", image.name, run.image_error);
    if (verbose) {
      std::printf("%s: %llu line%s, %llu error%s, %llu warning%s, %llu byte%s\n",
                  shown(source_path).c_str(), static_cast<unsigned long long>(run.lines),
                  run.lines == 1 ? "" : "s", static_cast<unsigned long long>(run.errors),
                  run.errors == 1 ? "" : "s", static_cast<unsigned long long>(run.warnings),
                  run.warnings == 1 ? "" : "s", static_cast<unsigned long long>(run.image_bytes),
                  run.image_bytes == 1 ? "" : "s");
    }
    if (streams_status() != 0) status = 2;
    if (image.fd >= 0) {
      if (status == 0) {
        if (!image.commit()) status = file_error("write", image.name, errno);
      } else {
        image.discard();  // a part of an image is no image
        image.remove_old();
      }
    }
    return status;
  } catch (const std::bad_alloc&) {
    if (source) std::fclose(source);
    for (Output* p : all) p->discard();
    if (!image.name.empty()) image.remove_old();
    std::fputs("korven-list: out of memory\n", stderr);
    return 2;
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  int status = run(argc, argv);
  if (streams_status() != 0) status = 2;
  return status;
}
