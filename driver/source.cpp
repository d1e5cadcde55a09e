// The source reader. Every block read is checked for a read error, so that a source that fails
// part way is reported instead of being taken for a shorter one.
#include "driver/source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korven {

std::FILE* scratch_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string name = std::string(dir && *dir ? dir : "/tmp") + "/korven-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  std::FILE* file = fdopen(fd, "w+b");
  if (!file) close(fd);
  return file;
}

Source::Source() = default;

Source::~Source() {
  if (spool_) std::fclose(spool_);
}

bool Source::open_file(std::FILE* file, size_t block_size) {
  // A stream on a descriptor is read in place when it is a regular file. A stream without one
  // (in memory, or made by the caller) is read in place when it can seek back to its start.
  bool in_place;
  const int fd = fileno(file);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
    in_place = S_ISREG(st.st_mode);
    expected_ = in_place && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  } else {
    in_place = std::fseek(file, 0, SEEK_CUR) == 0;
  }
  file_ = file;
  block_.resize(block_size ? block_size : 1);
  begin_ = pos_ = end_ = block_.data();
  kept_ = nullptr;
  whole_ = at_end_ = failed_ = false;
  offset_ = 0;
  length_ = kUnknown;
  place();
  if (!in_place) {
    spool_ = scratch_file();
    if (!spool_) return false;
    if (!spool(file)) return true;  // failed() tells
    file_ = spool_;
  }
  // The first block tells whether the source fits in memory whole.
  read_block();
  whole_ = at_end_ && !failed_;
  return true;
}

// Copies the stream to the spool, block by block. A read error or a spool that cannot be written
// (a full disk, a source that never ends) fails the source, and the spool is removed at once.
bool Source::spool(std::FILE* from) {
  for (;;) {
    size_t got = std::fread(block_.data(), 1, block_.size(), from);
    if (std::ferror(from) || (got && std::fwrite(block_.data(), 1, got, spool_) != got)) break;
    if (got < block_.size()) {
      if (std::fflush(spool_) != 0 || std::fseek(spool_, 0, SEEK_SET) != 0) break;
      return true;
    }
  }
  std::fclose(spool_);
  spool_ = nullptr;
  file_ = nullptr;
  return fail();
}

bool Source::fail() {
  failed_ = true;
  at_end_ = true;
  pos_ = end_ = begin_;
  kept_ = nullptr;
  place();
  return false;
}

// Reads the next block in place of the one in memory. False when nothing was read.
bool Source::read_block() {
  if (watcher_ && end_ != begin_) watcher_->leaving(begin_, end_, block_at());
  kept_ = nullptr;  // the bytes are about to change
  size_t got = std::fread(block_.data(), 1, block_.size(), file_);
  if (std::ferror(file_)) return fail();
  pos_ = begin_;
  end_ = begin_ + got;
  offset_ += got;
  place();
  // Every pass must read the bytes the first pass read: a file that grows or shrinks between
  // passes would give labels that point at other bytes than the ones written.
  if (offset_ > length_) return fail();
  if (got < block_.size()) {
    at_end_ = true;
    if (length_ == kUnknown) length_ = offset_;
    if (offset_ != length_) return fail();
  }
  return got != 0;
}

void Source::open_memory(const uint8_t* data, size_t size) {
  file_ = nullptr;
  begin_ = pos_ = data;
  end_ = data + size;
  kept_ = nullptr;
  offset_ = size;
  whole_ = true;
  at_end_ = true;
  failed_ = false;
  place();
}

bool Source::more() {
  if (whole_ || at_end_) return false;
  if (sought_) {
    sought_ = false;
    if (std::fseek(file_, long(offset_), SEEK_SET) != 0) return fail();
  }
  return read_block();
}

bool Source::skip_line() {
  for (;;) {
    auto* lf = static_cast<const uint8_t*>(std::memchr(pos_, '\n', size_t(end_ - pos_)));
    if (lf) {
      pos_ = lf + 1;
      return true;
    }
    pos_ = end_;
    if (!more()) return false;
  }
}

void Source::rewind() {
  pos_ = begin_;
  if (whole_ || failed_) return;
  // The first block is gone: read the file again from its start.
  if (watcher_ && end_ != begin_) watcher_->leaving(begin_, end_, block_at());
  end_ = begin_;
  offset_ = 0;
  at_end_ = false;
  sought_ = false;
  place();
  if (std::fseek(file_, 0, SEEK_SET) != 0) {
    fail();
    return;
  }
  read_block();
}

void Source::seek(uint64_t offset) {
  if (failed_) return;
  // The bytes in memory, from the source's first or from the block's.
  const uint64_t first = offset_ - uint64_t(end_ - begin_);
  if (offset >= first && offset <= offset_) {
    pos_ = begin_ + (offset - first);
    return;
  }
  if (whole_ || !file_ || spool_ || offset > uint64_t(LONG_MAX)) {
    fail();
    return;
  }
  // The block is read when a statement reads from here: pass 2 may only pass through on its way
  // to a later place.
  if (watcher_ && end_ != begin_) watcher_->leaving(begin_, end_, block_at());
  pos_ = end_ = begin_;
  kept_ = nullptr;
  offset_ = offset;
  at_end_ = false;
  sought_ = true;
  place();
}

}  // namespace korven
