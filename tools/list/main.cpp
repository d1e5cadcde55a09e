// korven-list: assembles like korven, and writes what daily work needs beside the image: a
// listing, a symbol map, diagnostics an editor can jump to, an exit status make can trust, and
// warnings for the pitfalls of the language.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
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

int usage_error(const std::string& why) {
  std::fprintf(stderr, "korven-list: %s\nTry 'korven-list --help' for more information.\n",
               why.c_str());
  return 2;
}

int file_error(const char* what, const std::string& path) {
  std::fprintf(stderr, "korven-list: cannot %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  return 2;
}

bool read_file(const std::string& path, std::string& out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char block[1 << 16];
  for (size_t got; (got = std::fread(block, 1, sizeof block, f)) > 0;) out.append(block, got);
  const bool failed = std::ferror(f) != 0;
  const int saved = errno;
  std::fclose(f);
  errno = saved;
  return !failed;
}

// Removes an image left from an earlier run. Only a regular file is removed: a device or a
// directory of that name is not the image.
void remove_image(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
}

bool write_file(const std::string& path, const void* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  int saved = errno;
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  errno = saved;
  return ok;
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat x, y;
  if (stat(a.c_str(), &x) != 0 || stat(b.c_str(), &y) != 0) return a == b;
  return x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

}  // namespace

int main(int argc, char* argv[]) {
  korven::ListingOptions options;
  std::string source_path, image_path, listing_path, map_path;
  bool verbose = false, have_source = false, options_end = false;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
      if (have_source) return usage_error("more than one source: " + std::string(arg));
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
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (!have_source) return usage_error("no source given");

  // An output that names the source, or another output, would destroy what it is made from.
  const std::string* outputs[] = {&image_path, &listing_path, &map_path};
  for (size_t x = 0; x < 3; ++x) {
    if (outputs[x]->empty()) continue;
    if (same_file(*outputs[x], source_path)) {
      return usage_error(*outputs[x] + " is the source; name another output file");
    }
    for (size_t y = x + 1; y < 3; ++y) {
      if (!outputs[y]->empty() && same_file(*outputs[x], *outputs[y])) {
        return usage_error(*outputs[x] + " is named for two outputs");
      }
    }
  }

  std::string source;
  options.source_name = source_path;
  korven::ListingRun run;
  try {
    if (!read_file(source_path, source)) return file_error("read", source_path);
    run = korven::assemble_listing(source, options);
  } catch (const std::bad_alloc&) {
    std::fputs("korven-list: out of memory\n", stderr);
    if (!image_path.empty()) remove_image(image_path);
    return 2;
  }
  for (const korven::ListedDiagnostic& d : run.diagnostics) {
    std::fprintf(stderr, "%s\n", d.text.c_str());
  }
  int status = korven::exit_status(run, options);

  if (!listing_path.empty() && !write_file(listing_path, run.listing.data(), run.listing.size())) {
    status = file_error("write", listing_path);
  }
  if (!map_path.empty() && !write_file(map_path, run.map.data(), run.map.size())) {
    status = file_error("write", map_path);
  }
  if (!image_path.empty()) {
    if (status == 0) {
      if (!write_file(image_path, run.image.data(), run.image.size())) {
        status = file_error("write", image_path);
        remove_image(image_path);  // a part of an image is no image
      }
    } else {
      remove_image(image_path);  // so that make never takes a broken image as up to date
    }
  }
  if (verbose) {
    std::printf("%s: %llu line%s, %llu error%s, %llu warning%s, %zu byte%s\n", source_path.c_str(),
                static_cast<unsigned long long>(run.lines), run.lines == 1 ? "" : "s",
                static_cast<unsigned long long>(run.errors), run.errors == 1 ? "" : "s",
                static_cast<unsigned long long>(run.warnings), run.warnings == 1 ? "" : "s",
                run.image.size(), run.image.size() == 1 ? "" : "s");
  }
  return status;
}
