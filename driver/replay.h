// The notes that pass 1 leaves for pass 2 (driver/replay.cpp): bytes written once and read back
// once, in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace korven {

// The first block of bytes stays in memory; the rest go to a scratch file, so that a long source
// costs no more memory than a short one.
class NoteLog {
 public:
  static constexpr size_t kBlockSize = size_t(1) << 16;

  NoteLog() = default;
  ~NoteLog() { clear(); }
  NoteLog(const NoteLog&) = delete;
  NoteLog& operator=(const NoteLog&) = delete;

  // Keeps `size` bytes. False, and failed() from then on, when they cannot be kept: the log would
  // hold more than `limit` bytes, there is no scratch file, or a write failed.
  bool write(const void* bytes, size_t size, uint64_t limit);
  // Reads the bytes from the first, once they are all written; false when they cannot be.
  bool start_reading();
  // The next `size` bytes; false after the last or when the scratch file cannot be read.
  bool read(void* bytes, size_t size) {
    if (size > used_ - at_) return read_on(bytes, size);
    std::memcpy(bytes, block_.data() + at_, size);
    at_ += size;
    taken_ += size;
    return true;
  }
  // Drops every byte and the scratch file.
  void clear();
  bool failed() const { return failed_; }

 private:
  bool fail();
  bool refill();
  bool read_on(void* bytes, size_t size);  // across the end of the block

  std::vector<uint8_t> block_;  // bytes not yet written out, or read in and not yet taken
  size_t used_ = 0;             // bytes in the block
  size_t at_ = 0;               // the next byte to read lies here in the block
  std::FILE* file_ = nullptr;   // the bytes after the first block
  uint64_t size_ = 0;           // bytes kept
  uint64_t taken_ = 0;          // bytes read
  bool failed_ = false;
};

}  // namespace korven
