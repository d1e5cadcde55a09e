// The files a DOS program opens, kept inside one host directory that stands for the root of
// drive C:. Every name is resolved one component at a time from that directory, with no symbolic
// link followed and ".." never going above the root, so no path a program gives reaches anything
// outside it. What the program may add to the directory is bounded by a quota, as a disk is.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace korven {

// The DOS error codes the file functions return in AX with the carry flag set.
enum DosError : uint16_t {
  kNoError = 0,
  kInvalidFunction = 1,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kArenaTrashed = 7,
  kNotEnoughMemory = 8,
  kInvalidBlock = 9,
  kInvalidAccess = 12,
  kInvalidDrive = 15,
  kCurrentDirectory = 16,  // the directory to remove is the current one
  kNotSameDevice = 17,
  kNoMoreFiles = 18,
  kFileExists = 80,
};

// The devices DOS knows by name in every directory, with or without an extension: CON, NUL,
// PRN and LPT1-3, AUX and COM1-4, CLOCK$.
enum class Device : uint8_t { kNone, kCon, kNul, kPrn, kAux, kClock };
Device device_named(const std::string& path);

// One entry that functions 4Eh and 4Fh report.
struct FoundFile {
  std::string name;  // "NAME.EXT"
  uint8_t attributes = 0;
  uint16_t time = 0, date = 0;  // as DOS packs them
  uint32_t size = 0;
};

// DOS's packed time and date of a host time, and back.
void dos_time(int64_t seconds, uint16_t& time, uint16_t& date);
int64_t host_time(uint16_t time, uint16_t date);

class DosFiles {
 public:
  // What a run may add to the directory unless --quota says otherwise.
  static constexpr uint64_t kDefaultQuota = 64ull << 20;
  // DOS positions are 32 bits; its disks hold no file past 2 GiB.
  static constexpr uint32_t kLargestPosition = 0x7FFFFFFF;

  DosFiles() = default;
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Opens the directory that is the root of C:. False, with `error` set, when it cannot be.
  bool open_root(const std::string& dir, std::string& error);
  void set_quota(uint64_t bytes) { quota_ = bytes; }
  uint64_t quota() const { return quota_; }
  uint64_t used() const { return used_; }
  // The directory entries read so far to find names: work the machine counts against the
  // instruction limit, since a directory of many entries makes every lookup long.
  uint64_t scanned() const { return scanned_; }

  // The functions by path return kNoError or a DOS error; an opened file gets a number of its
  // own (`file`), which the functions by number take.
  uint16_t create(const std::string& path, bool only_new, int& file);  // 3Ch, 5Bh
  uint16_t create_temporary(const std::string& directory, std::string& name, int& file);  // 5Ah
  uint16_t open(const std::string& path, uint8_t mode, int& file);
  uint16_t remove(const std::string& path);
  uint16_t attributes(const std::string& path, uint16_t& attributes);
  uint16_t rename(const std::string& from, const std::string& to);
  uint16_t make_directory(const std::string& path);
  uint16_t remove_directory(const std::string& path);
  uint16_t change_directory(const std::string& path);
  std::string current_directory() const;  // "SUB\DEEP", empty at the root

  // Function 4Eh: the directory of `path` is remembered as `directory` and the last part turned
  // into the 11-character template; find() then reports the entries from `index` on that match.
  uint16_t search(const std::string& path, uint16_t& directory, std::string& pattern);
  uint16_t find(uint16_t directory, const std::string& pattern, uint8_t attributes, uint16_t& index,
                FoundFile& found);

  bool is_open(int file) const;
  uint16_t close(int file);
  uint16_t read(int file, uint8_t* data, uint16_t count, uint16_t& got);
  uint16_t write(int file, const uint8_t* data, uint16_t count, uint16_t& written);
  uint16_t seek(int file, uint8_t origin, int32_t offset, uint32_t& position);
  uint16_t device_info(int file, uint16_t& info) const;
  uint16_t get_time(int file, uint16_t& time, uint16_t& date) const;
  uint16_t set_time(int file, uint16_t time, uint16_t date);

 private:
  struct Open {
    int fd = -1;
    uint8_t mode = 0;  // 0 read, 1 write, 2 both
    bool written = false;
  };
  struct Listing {
    std::vector<std::string> parts;  // the directory, from the root
    std::vector<FoundFile> entries;
  };
  // The path from the root, part by part in DOS's upper case, with "." and ".." taken out.
  uint16_t normalize(const std::string& path, std::vector<std::string>& parts) const;
  // The directory `parts[0..count)` (a descriptor the caller closes).
  uint16_t open_directory(const std::vector<std::string>& parts, size_t count, int& dir) const;
  // The directory that holds the last component of `path` (a descriptor the caller closes) and
  // the host name of that component, found without regard to case where it exists.
  uint16_t resolve(const std::string& path, int& parent, std::string& name) const;
  uint16_t add_open(int fd, uint8_t access, int& file);
  // Whether a file of this run other than number `except` is the host file `file`.
  bool opened(const struct stat& file, int except = -1) const;
  void give_back(uint64_t bytes) { used_ -= std::min(used_, bytes); }

  int root_ = -1;
  std::vector<Open> open_;
  std::vector<std::string> current_;
  std::vector<Listing> listings_;
  uint64_t quota_ = kDefaultQuota;
  uint64_t used_ = 0;
  uint32_t temporary_ = 0;
  mutable uint64_t scanned_ = 0;
};

}  // namespace korven
