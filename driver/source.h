// The source reader: the only code that reads the input stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace korven {

// A companion that shows the source text or the image sees each block of it just before the block
// leaves memory: the bytes [from, to), which lie at `at` in the source or the image.
struct BlockWatcher {
  virtual ~BlockWatcher() = default;
  virtual void leaving(const uint8_t* from, const uint8_t* to, uint64_t at) = 0;
};

// A file in $TMPDIR (or /tmp) whose name is removed at once: the copy goes when the stream is
// closed, however the run ends, and no other process can open it by name. Null when there is none.
std::FILE* scratch_file();

// The source text, read in blocks. Passes 2 and 3 read it again from the start; a source that
// cannot be rewound (a pipe, a terminal) is first copied to a spool file in $TMPDIR.
class Source {
 public:
  // Large enough that a small program is read in one go, small enough to stay in the cache the
  // scanner reads it from.
  static constexpr size_t kBlockSize = size_t(1) << 16;

  Source();
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Takes over the stream (it is not closed here) and reads it in blocks of block_size bytes.
  // False when it cannot be a source at all (a directory, no spool file). A block that cannot be
  // read, here or later, is reported by failed().
  bool open_file(std::FILE* file, size_t block_size = kBlockSize);
  // Reads from memory that outlives the run (tests, fuzzing).
  void open_memory(const uint8_t* data, size_t size);

  // The bytes read but not yet taken are [pos, end). more() reads the next block once they are
  // all taken; it is false at the end of the source and after a failed read.
  const uint8_t* pos() const { return pos_; }
  const uint8_t* end() const { return end_; }
  void take(const uint8_t* to) { pos_ = to; }
  bool more();
  // Bytes taken in this pass.
  uint64_t taken() const { return uint64_t(uintptr_t(pos_)) - origin_; }
  // The block in memory, [block(), end()), and where it begins in the source.
  const uint8_t* block() const { return begin_; }
  uint64_t block_at() const { return offset_ - uint64_t(end_ - begin_); }
  void watch(BlockWatcher* watcher) { watcher_ = watcher; }
  // A reader may keep what it worked out from the bytes at one place in the block (the scanner
  // keeps the classes of 64 bytes). The place reads as null again once the bytes in memory are
  // read anew or dropped, so what was kept is never taken for bytes that have changed.
  void keep(const uint8_t* at) { kept_ = at; }
  const uint8_t* kept() const { return kept_; }
  // Drops the bytes up to and including the next line feed; false when the source ends first.
  bool skip_line();
  // Back to the first byte, for the next pass.
  void rewind();
  // How long the source is likely to be, 0 when it is not known: a hint for sizing tables.
  uint64_t expected() const { return expected_; }
  // The source can be read again from any place a pass has reached: it is in memory or a file
  // read in place. A spooled pipe is only read again from its start.
  bool seekable() const { return whole_ || (file_ && !spool_); }
  // Goes on from `offset` bytes into the source, a place an earlier pass reached.
  void seek(uint64_t offset);
  // A block could not be read, the spool could not be written, or a later pass found the file
  // longer or shorter than the first pass did. The source then ends where the failure was met,
  // and the run must not be taken for a complete one.
  bool failed() const { return failed_; }

 private:
  bool spool(std::FILE* from);
  bool read_block();
  bool fail();
  // After the block or the bytes read change: where the source's first byte would lie in memory,
  // as a number that may wrap, so that taken() is one subtraction.
  void place() { origin_ = uint64_t(uintptr_t(begin_)) - block_at(); }

  static constexpr uint64_t kUnknown = UINT64_MAX;

  std::FILE* file_ = nullptr;
  std::FILE* spool_ = nullptr;  // the copy of a source that cannot be rewound
  BlockWatcher* watcher_ = nullptr;
  std::vector<uint8_t> block_;
  const uint8_t* begin_ = nullptr;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  const uint8_t* kept_ = nullptr;
  bool whole_ = false;   // every byte of the source is in memory: rewinding costs nothing
  bool at_end_ = false;  // this pass has read the last block
  bool sought_ = false;  // seek() moved on: the file is read from offset_ when bytes are needed
  bool failed_ = false;
  uint64_t offset_ = 0;         // bytes read in this pass
  uint64_t length_ = kUnknown;  // the bytes a whole pass reads, once one has
  uint64_t expected_ = 0;       // the size of the file when it was opened, 0 when not known
  uint64_t origin_ = 0;         // see place()
};

}  // namespace korven
