#include "dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace korven {
namespace {

std::string upper(std::string text) {
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A name DOS accepts, cut to 8.3 as DOS does; empty when it holds characters DOS refuses.
std::string dos_name(const std::string& component) {
  static const char kRefused[] = "\"*+,:;<=>?[]|";
  for (char c : component) {
    if (static_cast<unsigned char>(c) < 0x20 || std::strchr(kRefused, c) != nullptr) return "";
  }
  size_t dot = component.find('.');
  std::string base = component.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : component.substr(dot + 1);
  if (base.empty() || extension.find('.') != std::string::npos) return "";
  if (base.size() > 8) base.resize(8);
  if (extension.size() > 3) extension.resize(3);
  return extension.empty() ? base : base + "." + extension;
}

// The entry of directory `dir` whose name is `wanted` in upper case; `wanted` itself when none is.
std::string host_name(int dir, const std::string& wanted) {
  int copy = dup(dir);
  if (copy < 0) return wanted;
  DIR* listing = fdopendir(copy);
  if (listing == nullptr) {
    close(copy);
    return wanted;
  }
  std::string found = wanted;
  while (dirent* entry = readdir(listing)) {
    if (upper(entry->d_name) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  closedir(listing);
  return found;
}

uint16_t from_errno(int error, uint16_t not_found) {
  switch (error) {
  case ENOENT:
    return not_found;
  case ENOTDIR:
    return kPathNotFound;
  case EMFILE:
  case ENFILE:
    return kTooManyOpenFiles;
  case EBADF:
    return kInvalidHandle;
  default:
    return kAccessDenied;  // EACCES, EPERM, EISDIR, ELOOP (a symbolic link), EROFS, ...
  }
}

}  // namespace

DosFiles::~DosFiles() {
  for (Open& file : open_)
    if (file.fd >= 0) ::close(file.fd);
  if (root_ >= 0) ::close(root_);
}

bool DosFiles::open_root(const std::string& dir, std::string& error) {
  root_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_ < 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

uint16_t DosFiles::resolve(const std::string& path, int& parent, std::string& name) {
  std::string rest = upper(path);
  if (rest.size() >= 2 && rest[1] == ':') {
    if (rest[0] != 'C') return kPathNotFound;
    rest.erase(0, 2);
  }
  // C: has one directory, its root, so a path from the root and one from the current
  // directory start at the same place. Both separators count, as in DOS.
  std::vector<std::string> parts;
  size_t start = 0;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) start = 1;
  for (size_t k = start; k <= rest.size(); ++k) {
    if (k == rest.size() || rest[k] == '\\' || rest[k] == '/') {
      parts.push_back(rest.substr(start, k - start));
      start = k + 1;
    }
  }
  if (parts.empty() || parts.back().empty()) return kPathNotFound;
  int dir = dup(root_);
  if (dir < 0) return kTooManyOpenFiles;
  for (size_t k = 0; k + 1 < parts.size(); ++k) {
    if (parts[k] == ".") continue;
    std::string part = parts[k] == ".." ? "" : dos_name(parts[k]);
    if (part.empty()) {
      ::close(dir);
      return kPathNotFound;
    }
    int next =
        openat(dir, host_name(dir, part).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) return kPathNotFound;
    dir = next;
  }
  std::string last = parts.back() == ".." ? "" : dos_name(parts.back());
  if (last.empty() || last == ".") {
    ::close(dir);
    return last.empty() ? kPathNotFound : kAccessDenied;
  }
  parent = dir;
  name = host_name(dir, last);
  return kNoError;
}

// Function 3Ch creates the file, or empties it, and opens it for reading and writing.
uint16_t DosFiles::create(const std::string& path, int& file) { return open(path, 2, true, file); }

// The access code is in the low three bits of `mode` (AL of function 3Dh); the sharing bits
// change nothing here.
uint16_t DosFiles::open(const std::string& path, uint8_t mode, bool creating, int& file) {
  uint8_t access = mode & 7;
  if (access > 2) return kInvalidAccess;
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name)) return error;
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  if (creating) flags |= O_CREAT | O_TRUNC;
  int fd = openat(parent, name.c_str(), flags, 0666);
  int error = errno;
  ::close(parent);
  if (fd < 0) return from_errno(error, kFileNotFound);
  // Only plain files: a directory, a device or a pipe is no DOS file (and a pipe could block).
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return kAccessDenied;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  Open entry{fd, access, false};
  for (size_t k = 0; k < open_.size(); ++k) {
    if (open_[k].fd < 0) {
      open_[k] = entry;
      file = int(k);
      return kNoError;
    }
  }
  open_.push_back(entry);
  file = int(open_.size() - 1);
  return kNoError;
}

uint16_t DosFiles::remove(const std::string& path) {
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name)) return error;
  struct stat info;
  uint16_t result = kNoError;
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    result = from_errno(errno, kFileNotFound);
  else if (!S_ISREG(info.st_mode))
    result = kAccessDenied;
  else if (unlinkat(parent, name.c_str(), 0) != 0)
    result = from_errno(errno, kFileNotFound);
  ::close(parent);
  return result;
}

uint16_t DosFiles::attributes(const std::string& path, uint16_t& attributes) {
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name)) return error;
  struct stat info;
  uint16_t result = kNoError;
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    result = from_errno(errno, kFileNotFound);
  } else if (S_ISDIR(info.st_mode)) {
    attributes = 0x10;
  } else if (S_ISREG(info.st_mode)) {
    attributes = 0x20;  // archive: not backed up since written
    if ((info.st_mode & S_IWUSR) == 0) attributes |= 0x01;
  } else {
    result = kAccessDenied;
  }
  ::close(parent);
  return result;
}

bool DosFiles::is_open(int file) const {
  return file >= 0 && size_t(file) < open_.size() && open_[file].fd >= 0;
}

uint16_t DosFiles::close(int file) {
  if (!is_open(file)) return kInvalidHandle;
  ::close(open_[file].fd);
  open_[file].fd = -1;
  return kNoError;
}

uint16_t DosFiles::read(int file, uint8_t* data, uint16_t count, uint16_t& got) {
  got = 0;
  if (!is_open(file)) return kInvalidHandle;
  if (open_[file].mode == 1) return kAccessDenied;
  while (got < count) {
    ssize_t n = ::read(open_[file].fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return from_errno(errno, kAccessDenied);
    if (n == 0) break;
    got = uint16_t(got + n);
  }
  return kNoError;
}

// A write of no bytes sets the end of the file at the current position, as DOS does.
uint16_t DosFiles::write(int file, const uint8_t* data, uint16_t count, uint16_t& written) {
  written = 0;
  if (!is_open(file)) return kInvalidHandle;
  Open& entry = open_[file];
  if (entry.mode == 0) return kAccessDenied;
  entry.written = true;
  if (count == 0) {
    off_t here = lseek(entry.fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(entry.fd, here) != 0) return kAccessDenied;
    return kNoError;
  }
  while (written < count) {
    ssize_t n = ::write(entry.fd, data + written, count - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: DOS reports fewer bytes, not an error
    written = uint16_t(written + n);
  }
  return kNoError;
}

uint16_t DosFiles::seek(int file, uint8_t origin, int32_t offset, uint32_t& position) {
  if (!is_open(file)) return kInvalidHandle;
  if (origin > 2) return kInvalidFunction;
  int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
  off_t at = lseek(open_[file].fd, origin == 0 ? off_t(uint32_t(offset)) : off_t(offset), whence);
  if (at < 0) return kInvalidFunction;
  position = uint32_t(at);
  return kNoError;
}

// A file on drive C: (2), with bit 6 set while nothing has been written to it.
uint16_t DosFiles::device_info(int file, uint16_t& info) const {
  if (!is_open(file)) return kInvalidHandle;
  info = open_[file].written ? 0x0002 : 0x0042;
  return kNoError;
}

}  // namespace korven
