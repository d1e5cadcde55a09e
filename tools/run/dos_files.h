// The files a DOS program opens, kept inside one host directory that stands for the root of
// drive C:. Every name is resolved one component at a time from that directory, with no symbolic
// link followed and no ".." accepted, so no path a program gives reaches anything outside it.
#pragma once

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
};

class DosFiles {
 public:
  DosFiles() = default;
  ~DosFiles();
  DosFiles(const DosFiles&) = delete;
  DosFiles& operator=(const DosFiles&) = delete;

  // Opens the directory that is the root of C:. False, with `error` set, when it cannot be.
  bool open_root(const std::string& dir, std::string& error);

  // The functions by path return kNoError or a DOS error; an opened file gets a number of its
  // own (`file`), which the functions by number take.
  uint16_t create(const std::string& path, int& file);
  uint16_t open(const std::string& path, uint8_t mode, bool create, int& file);
  uint16_t remove(const std::string& path);
  uint16_t attributes(const std::string& path, uint16_t& attributes);

  bool is_open(int file) const;
  uint16_t close(int file);
  uint16_t read(int file, uint8_t* data, uint16_t count, uint16_t& got);
  uint16_t write(int file, const uint8_t* data, uint16_t count, uint16_t& written);
  uint16_t seek(int file, uint8_t origin, int32_t offset, uint32_t& position);
  uint16_t device_info(int file, uint16_t& info) const;

 private:
  struct Open {
    int fd = -1;
    uint8_t mode = 0;  // 0 read, 1 write, 2 both
    bool written = false;
  };
  // The directory that holds the last component of `path` (a descriptor the caller closes) and
  // the host name of that component, found without regard to case where it exists.
  uint16_t resolve(const std::string& path, int& parent, std::string& name);

  int root_ = -1;
  std::vector<Open> open_;
};

}  // namespace korven
