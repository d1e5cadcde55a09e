#include "dos_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace korven {
namespace {

// Each new directory entry is charged to the quota as the sector a disk would give it.
constexpr uint64_t kEntryCost = 512;
// A directory lists at most as many entries as function 4Fh can count.
constexpr size_t kMostEntries = 0xFFFF;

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
  return upper(extension.empty() ? base : base + "." + extension);
}

// "NAME.EXT" as the 11 characters of a directory entry, blank padded.
std::string padded(const std::string& name) {
  if (name == "." || name == "..") return name + std::string(11 - name.size(), ' ');
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot),
              extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  extension.resize(3, ' ');
  return base + extension;
}

// A search name as an 11-character template: "*" fills the rest of its part with "?".
std::string search_template(const std::string& name) {
  size_t dot = name.find('.');
  std::string parts[2] = {name.substr(0, dot),
                          dot == std::string::npos ? "" : name.substr(dot + 1)};
  std::string result;
  for (int k = 0; k < 2; ++k) {
    std::string field;
    size_t size = k == 0 ? 8 : 3;
    for (char c : parts[k]) {
      if (field.size() == size) break;
      if (c == '*') {
        field.resize(size, '?');
        break;
      }
      field += char(std::toupper(static_cast<unsigned char>(c)));
    }
    field.resize(size, ' ');
    result += field;
  }
  return result;
}

// A directory of its own, so that reading it moves no offset that another descriptor shares.
DIR* list_directory(int dir) {
  int own = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return nullptr;
  DIR* listing = fdopendir(own);
  if (listing == nullptr) close(own);
  return listing;
}

// The entry of directory `dir` whose name is `wanted` in upper case; `wanted` itself when none is.
// Each entry read is counted in `scanned`.
std::string host_name(int dir, const std::string& wanted, uint64_t& scanned) {
  DIR* listing = list_directory(dir);
  if (listing == nullptr) return wanted;
  std::string found = wanted;
  while (dirent* entry = readdir(listing)) {
    ++scanned;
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
  case EEXIST:
    return kFileExists;
  default:
    return kAccessDenied;  // EACCES, EPERM, EISDIR, ELOOP (a symbolic link), EROFS, ...
  }
}

}  // namespace

Device device_named(const std::string& path) {
  size_t start = path.find_last_of("\\/:");
  std::string name = upper(path.substr(start == std::string::npos ? 0 : start + 1));
  // "NUL:" names the device as "NUL" does; so does "NUL.TXT".
  if (start != std::string::npos && path[start] == ':' && start + 1 == path.size()) {
    size_t before = path.find_last_of("\\/", start - 1);
    name = upper(path.substr(before == std::string::npos ? 0 : before + 1,
                             start - (before == std::string::npos ? 0 : before + 1)));
  }
  name = name.substr(0, name.find('.'));
  if (name == "CON") return Device::kCon;
  if (name == "NUL") return Device::kNul;
  if (name == "PRN" || name == "LPT1" || name == "LPT2" || name == "LPT3") return Device::kPrn;
  if (name == "AUX" || name == "COM1" || name == "COM2" || name == "COM3" || name == "COM4")
    return Device::kAux;
  if (name == "CLOCK$") return Device::kClock;
  return Device::kNone;
}

void dos_time(int64_t seconds, uint16_t& time, uint16_t& date) {
  time_t at = time_t(seconds);
  std::tm t{};
  localtime_r(&at, &t);
  int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  time = uint16_t((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
  date = uint16_t(((year - 1980) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

int64_t host_time(uint16_t time, uint16_t date) {
  std::tm t{};
  t.tm_year = (date >> 9) + 80;
  t.tm_mon = ((date >> 5) & 15) - 1;
  t.tm_mday = date & 31;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 63;
  t.tm_sec = (time & 31) * 2;
  t.tm_isdst = -1;
  return int64_t(mktime(&t));
}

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

uint16_t DosFiles::normalize(const std::string& path, std::vector<std::string>& parts) const {
  std::string rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    if (std::toupper(static_cast<unsigned char>(rest[0])) != 'C') return kPathNotFound;
    rest.erase(0, 2);
  }
  // Both separators count, as in DOS. A path from the root starts there, any other from the
  // current directory.
  parts.clear();
  size_t start = 0;
  if (!rest.empty() && (rest[0] == '\\' || rest[0] == '/'))
    start = 1;
  else
    parts = current_;
  if (start == rest.size()) return kNoError;  // the directory itself
  for (size_t k = start; k <= rest.size(); ++k) {
    if (k < rest.size() && rest[k] != '\\' && rest[k] != '/') continue;
    std::string part = rest.substr(start, k - start);
    start = k + 1;
    if (part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return kPathNotFound;  // nothing is above the root
      parts.pop_back();
      continue;
    }
    std::string name = dos_name(part);
    if (name.empty()) return kPathNotFound;
    parts.push_back(name);
  }
  return kNoError;
}

uint16_t DosFiles::open_directory(const std::vector<std::string>& parts, size_t count,
                                  int& dir) const {
  dir = openat(root_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return kTooManyOpenFiles;
  for (size_t k = 0; k < count; ++k) {
    int next = openat(dir, host_name(dir, parts[k], scanned_).c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) return kPathNotFound;
    dir = next;
  }
  return kNoError;
}

uint16_t DosFiles::resolve(const std::string& path, int& parent, std::string& name) const {
  std::vector<std::string> parts;
  if (path.empty()) return kPathNotFound;
  if (uint16_t error = normalize(path, parts)) return error;
  char last = path.back();
  // A path that ends at a directory ("\", ".", "SUB\..") names no file.
  if (parts.empty() || last == '\\' || last == '/' || last == '.') {
    std::string tail = path.substr(
        path.find_last_of("\\/:") == std::string::npos ? 0 : path.find_last_of("\\/:") + 1);
    if (parts.empty() || tail == "." || tail == ".." || tail.empty()) return kAccessDenied;
  }
  if (uint16_t error = open_directory(parts, parts.size() - 1, parent)) return error;
  name = host_name(parent, parts.back(), scanned_);
  return kNoError;
}

uint16_t DosFiles::add_open(int fd, uint8_t access, int& file) {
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

// Function 3Ch creates the file, or empties it, and opens it for reading and writing; 5Bh only
// creates.
uint16_t DosFiles::create(const std::string& path, bool only_new, int& file) {
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name)) return error;
  struct stat info;
  bool existed = fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (!existed && used_ + kEntryCost > quota_) {
    ::close(parent);
    return kAccessDenied;  // a full disk has no room for the entry
  }
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= only_new ? O_EXCL : O_TRUNC;
  int fd = openat(parent, name.c_str(), flags, 0666);
  int error = errno;
  ::close(parent);
  if (fd < 0) return from_errno(error, kPathNotFound);
  if (existed && S_ISREG(info.st_mode))
    give_back(uint64_t(info.st_size));
  else if (!existed)
    used_ += kEntryCost;
  return add_open(fd, 2, file);
}

uint16_t DosFiles::create_temporary(const std::string& directory, std::string& name, int& file) {
  std::string dir = directory;
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/' && dir.back() != ':') dir += '\\';
  for (int tries = 0; tries < 0x1000; ++tries) {
    char made[16];
    std::snprintf(made, sizeof made, "%08X", unsigned(temporary_++));
    uint16_t error = create(dir + made, true, file);
    if (error == kFileExists) continue;
    if (error == kNoError) name = made;
    return error;
  }
  return kTooManyOpenFiles;
}

// The access code is in the low three bits of `mode` (AL of function 3Dh); the sharing bits
// change nothing here.
uint16_t DosFiles::open(const std::string& path, uint8_t mode, int& file) {
  uint8_t access = mode & 7;
  if (access > 2) return kInvalidAccess;
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name)) return error;
  int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  flags |= access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
  int fd = openat(parent, name.c_str(), flags);
  int error = errno;
  ::close(parent);
  if (fd < 0) return from_errno(error, kFileNotFound);
  return add_open(fd, access, file);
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
  else if (opened(info))
    give_back(kEntryCost);  // its bytes stay on the disk, and count, until the last close
  else
    give_back(uint64_t(info.st_size) + kEntryCost);
  ::close(parent);
  return result;
}

bool DosFiles::opened(const struct stat& file, int except) const {
  for (size_t k = 0; k < open_.size(); ++k) {
    struct stat info;
    if (int(k) != except && open_[k].fd >= 0 && fstat(open_[k].fd, &info) == 0 &&
        info.st_dev == file.st_dev && info.st_ino == file.st_ino)
      return true;
  }
  return false;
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

// Function 56h: a file or directory gets a new name, in its directory or another; a name that
// is taken is refused.
uint16_t DosFiles::rename(const std::string& from, const std::string& to) {
  int from_dir = -1, to_dir = -1;
  std::string from_name, to_name;
  if (uint16_t error = resolve(from, from_dir, from_name)) return error;
  if (uint16_t error = resolve(to, to_dir, to_name)) {
    ::close(from_dir);
    return error;
  }
  struct stat info;
  uint16_t result = kNoError;
  if (fstatat(from_dir, from_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    result = from_errno(errno, kFileNotFound);
  else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
    result = kAccessDenied;
  else if (fstatat(to_dir, to_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    result = kAccessDenied;
  else if (renameat(from_dir, from_name.c_str(), to_dir, to_name.c_str()) != 0)
    result = from_errno(errno, kFileNotFound);
  ::close(from_dir);
  ::close(to_dir);
  return result;
}

uint16_t DosFiles::make_directory(const std::string& path) {
  int parent = -1;
  std::string name;
  if (uint16_t error = resolve(path, parent, name))
    return error == kAccessDenied ? kAccessDenied : kPathNotFound;
  uint16_t result = kNoError;
  if (used_ + kEntryCost > quota_)
    result = kAccessDenied;
  else if (mkdirat(parent, name.c_str(), 0777) != 0)
    result = errno == EEXIST ? uint16_t(kAccessDenied) : from_errno(errno, kPathNotFound);
  else
    used_ += kEntryCost;
  ::close(parent);
  return result;
}

uint16_t DosFiles::remove_directory(const std::string& path) {
  std::vector<std::string> parts;
  if (uint16_t error = normalize(path, parts)) return error;
  if (parts.empty()) return kAccessDenied;  // the root
  // The current directory, or one that holds it, stays.
  if (parts.size() <= current_.size() && std::equal(parts.begin(), parts.end(), current_.begin()))
    return kCurrentDirectory;
  int parent = -1;
  if (uint16_t error = open_directory(parts, parts.size() - 1, parent)) return error;
  std::string name = host_name(parent, parts.back(), scanned_);
  struct stat info;
  uint16_t result = kNoError;
  if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
    result = kPathNotFound;
  else if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0)
    result = kAccessDenied;  // not empty
  else
    give_back(kEntryCost);
  ::close(parent);
  return result;
}

uint16_t DosFiles::change_directory(const std::string& path) {
  std::vector<std::string> parts;
  if (uint16_t error = normalize(path, parts)) return error;
  int dir = -1;
  if (uint16_t error = open_directory(parts, parts.size(), dir)) return error;
  ::close(dir);
  current_ = parts;
  return kNoError;
}

std::string DosFiles::current_directory() const {
  std::string text;
  for (const std::string& part : current_) text += (text.empty() ? "" : "\\") + part;
  return text;
}

uint16_t DosFiles::search(const std::string& path, uint16_t& directory, std::string& pattern) {
  std::vector<std::string> parts;
  size_t cut = path.find_last_of("\\/:");
  std::string dir_path = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  std::string name = path.substr(cut == std::string::npos ? 0 : cut + 1);
  if (name.empty()) return kFileNotFound;
  if (dir_path.size() > 1 && (dir_path.back() == '\\' || dir_path.back() == '/') &&
      dir_path[dir_path.size() - 2] != ':')
    dir_path.pop_back();
  if (uint16_t error = normalize(dir_path.empty() ? "." : dir_path, parts)) return error;
  int dir = -1;
  if (uint16_t error = open_directory(parts, parts.size(), dir)) return error;
  Listing listing;
  listing.parts = parts;
  DIR* entries = list_directory(dir);
  if (entries != nullptr) {
    while (dirent* entry = readdir(entries)) {
      ++scanned_;
      std::string host = entry->d_name;
      bool dots = host == "." || host == "..";
      if (dots && parts.empty()) continue;  // the root has neither
      std::string dos = dots ? host : dos_name(host);
      // Only names DOS could have written: 8.3, in any case.
      if (dos.empty() || (!dots && upper(host) != dos)) continue;
      struct stat info;
      if (fstatat(dir, host.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) continue;
      FoundFile found;
      found.name = dos;
      found.attributes = S_ISDIR(info.st_mode) ? 0x10 : 0x20;
      if (S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0) found.attributes |= 0x01;
      dos_time(info.st_mtime, found.time, found.date);
      found.size =
          S_ISDIR(info.st_mode) ? 0 : uint32_t(std::min<int64_t>(info.st_size, 0xFFFFFFFF));
      listing.entries.push_back(found);
      if (listing.entries.size() == kMostEntries) break;
    }
    closedir(entries);
  }
  ::close(dir);
  // The host lists in no fixed order; by name, with "." and ".." first, as DOS makes them.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  pattern = search_template(name);
  // One listing per directory searched; a later search of the same directory reads it afresh.
  for (size_t k = 0; k < listings_.size(); ++k) {
    if (listings_[k].parts == parts) {
      listings_[k] = std::move(listing);
      directory = uint16_t(k);
      return kNoError;
    }
  }
  if (listings_.size() >= 64) listings_.erase(listings_.begin());
  listings_.push_back(std::move(listing));
  directory = uint16_t(listings_.size() - 1);
  return kNoError;
}

uint16_t DosFiles::find(uint16_t directory, const std::string& pattern, uint8_t attributes,
                        uint16_t& index, FoundFile& found) {
  if (directory >= listings_.size() || pattern.size() != 11) return kNoMoreFiles;
  const std::vector<FoundFile>& entries = listings_[directory].entries;
  for (size_t k = index; k < entries.size(); ++k) {
    const FoundFile& entry = entries[k];
    // Directories only when asked for; plain, read-only and archived files always.
    if ((entry.attributes & 0x10) != 0 && (attributes & 0x10) == 0) continue;
    std::string name = padded(entry.name);
    bool match = true;
    for (size_t c = 0; c < 11 && match; ++c) match = pattern[c] == '?' || pattern[c] == name[c];
    if (!match) continue;
    found = entry;
    index = uint16_t(k + 1);
    return kNoError;
  }
  index = uint16_t(entries.size());
  return kNoMoreFiles;
}

bool DosFiles::is_open(int file) const {
  return file >= 0 && size_t(file) < open_.size() && open_[file].fd >= 0;
}

uint16_t DosFiles::close(int file) {
  if (!is_open(file)) return kInvalidHandle;
  // The last close of a file deleted while open frees its bytes.
  struct stat info;
  if (fstat(open_[file].fd, &info) == 0 && info.st_nlink == 0 && S_ISREG(info.st_mode) &&
      !opened(info, file))
    give_back(uint64_t(info.st_size));
  ::close(open_[file].fd);
  open_[file].fd = -1;
  return kNoError;
}

uint16_t DosFiles::read(int file, uint8_t* data, uint16_t count, uint16_t& got) {
  got = 0;
  if (!is_open(file)) return kInvalidHandle;
  if (open_[file].mode == 1) return kAccessDenied;
  off_t here = lseek(open_[file].fd, 0, SEEK_CUR);
  if (here < 0 || here > off_t(kLargestPosition)) return kNoError;  // nothing is stored there
  while (got < count) {
    ssize_t n = ::read(open_[file].fd, data + got, count - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return from_errno(errno, kAccessDenied);
    if (n == 0) break;
    got = uint16_t(got + n);
  }
  return kNoError;
}

// A write of no bytes sets the end of the file at the current position, as DOS does. A write
// that the quota or the 2 GiB a file can hold cuts short reports fewer bytes, as on a full disk.
uint16_t DosFiles::write(int file, const uint8_t* data, uint16_t count, uint16_t& written) {
  written = 0;
  if (!is_open(file)) return kInvalidHandle;
  Open& entry = open_[file];
  if (entry.mode == 0) return kAccessDenied;
  entry.written = true;
  struct stat info;
  off_t here = lseek(entry.fd, 0, SEEK_CUR);
  if (here < 0 || fstat(entry.fd, &info) != 0) return kAccessDenied;
  uint64_t position = uint64_t(here), size = uint64_t(info.st_size);
  uint64_t room = quota_ - std::min(quota_, used_);
  uint64_t end_allowed = std::min<uint64_t>(uint64_t(kLargestPosition) + 1, size + room);
  if (count == 0) {
    if (position > end_allowed) return kAccessDenied;
    if (ftruncate(entry.fd, here) != 0) return kAccessDenied;
    if (position > size)
      used_ += position - size;
    else
      give_back(size - position);
    return kNoError;
  }
  uint64_t fits = position >= end_allowed ? 0 : std::min<uint64_t>(count, end_allowed - position);
  while (written < fits) {
    ssize_t n = ::write(entry.fd, data + written, size_t(fits - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a full disk: DOS reports fewer bytes, not an error
    written = uint16_t(written + n);
  }
  if (position + written > size) used_ += position + written - size;
  return kNoError;
}

// DOS keeps a 32-bit position: a move before the start of the file wraps to a position near
// 4 GiB, where nothing can be read or written, and reads back as it was set.
uint16_t DosFiles::seek(int file, uint8_t origin, int32_t offset, uint32_t& position) {
  if (!is_open(file)) return kInvalidHandle;
  if (origin > 2) return kInvalidFunction;
  int fd = open_[file].fd;
  uint32_t base = 0;
  if (origin == 1) {
    base = uint32_t(lseek(fd, 0, SEEK_CUR));
  } else if (origin == 2) {
    struct stat info;
    if (fstat(fd, &info) != 0) return kAccessDenied;
    base = uint32_t(info.st_size);
  }
  uint32_t at = uint32_t(base + uint32_t(offset));
  if (lseek(fd, off_t(at), SEEK_SET) < 0) return kAccessDenied;
  position = at;
  return kNoError;
}

// A file on drive C: (2), with bit 6 set while nothing has been written to it.
uint16_t DosFiles::device_info(int file, uint16_t& info) const {
  if (!is_open(file)) return kInvalidHandle;
  info = open_[file].written ? 0x0002 : 0x0042;
  return kNoError;
}

uint16_t DosFiles::get_time(int file, uint16_t& time, uint16_t& date) const {
  if (!is_open(file)) return kInvalidHandle;
  struct stat info;
  if (fstat(open_[file].fd, &info) != 0) return kAccessDenied;
  dos_time(info.st_mtime, time, date);
  return kNoError;
}

uint16_t DosFiles::set_time(int file, uint16_t time, uint16_t date) {
  if (!is_open(file)) return kInvalidHandle;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = time_t(host_time(time, date));
  times[0].tv_nsec = times[1].tv_nsec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  if (futimens(open_[file].fd, times) != 0) return kAccessDenied;
  return kNoError;
}

}  // namespace korven
