// The notes that pass 1 leaves for pass 2 (driver/replay.cpp): records of one size, written once
// and read back once, in the same order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace korven {

// The first block of records stays in memory; the rest go to a scratch file, so that a long source
// costs no more memory than a short one.
class RecordLog {
 public:
  static constexpr size_t kBlockSize = size_t(1) << 16;

  explicit RecordLog(size_t record_size) : record_(record_size) {}
  ~RecordLog() { clear(); }
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // Keeps one record. False, and failed() from then on, when it cannot be kept: the records
  // would take more than `limit` bytes, there is no scratch file, or a write failed.
  bool append(const void* record, uint64_t limit);
  // Reads the records from the first, once they are all written; false when they cannot be.
  bool start_reading();
  // The next record; false after the last one or when the scratch file cannot be read.
  bool read(void* record);
  // Drops every record and the scratch file.
  void clear();
  bool failed() const { return failed_; }
  uint64_t size() const { return count_; }

 private:
  bool fail();

  size_t record_;
  std::vector<uint8_t> block_;  // records not yet written out, or read in and not yet taken
  size_t used_ = 0;             // bytes of records in the block
  size_t at_ = 0;               // the next record to read lies here in the block
  std::FILE* file_ = nullptr;   // the records after the first block
  uint64_t count_ = 0;          // records kept
  uint64_t taken_ = 0;          // records read
  bool failed_ = false;
};

}  // namespace korven
