// The output sink and the location counter.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assembler.h"

namespace korven {

namespace {

// The bytes there are, up to `size`; -1 on a read error.
ssize_t read_at(int fd, uint8_t* bytes, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    const ssize_t read = pread(fd, bytes + got, size - got, off_t(offset + got));
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return -1;
    if (read == 0) break;
    got += size_t(read);
  }
  return ssize_t(got);
}

}  // namespace

// Only the last pass writes, and pass 2 when it may stand in for it (driver/parse.cpp). The
// earlier passes count the same bytes without writing them, so the labels they enter point at the
// bytes that the last pass writes. The byte is taken last, so that the flush of a full block is
// the call the function ends with.
void Assembler::Fputc(uint16_t value) {
  ++address;  // 16 bits: 0xFFFF is followed by 0x0000
  ++emitted;
  if (writing) out.put(uint8_t(value));
}

void Sink::open(std::FILE* file) {
  file_ = file;
  if (!file) {
    rewindable_ = true;  // nothing is kept, so there is nothing to take back
    return;
  }
  // Only a regular file can be taken back: a pipe, a terminal or a device keeps what it was sent,
  // and a stream in memory has no descriptor to truncate.
  struct stat st;
  const int fd = file ? fileno(file) : -1;
  rewindable_ =
      fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd, 0, SEEK_CUR) == 0;
  // The blocks here are the only buffer, so that emptying the file leaves no bytes behind in the
  // stream's own buffer to be written after it.
  if (rewindable_) std::setvbuf(file, nullptr, _IONBF, 0);
}

bool Sink::restart() {
  used_ = 0;
  if (!rewindable_) {
    failed_ = true;
    return false;
  }
  if (file_) std::clearerr(file_);
  if (file_ && (ftruncate(fileno(file_), 0) != 0 || std::fseek(file_, 0, SEEK_SET) != 0)) {
    failed_ = true;
    return false;
  }
  failed_ = false;  // a write that failed wrote into what is now thrown away
  flushed_ = high_ = 0;
  return true;
}

bool Sink::rewind() {
  flush();
  if (!rewindable_ || failed_ || (file_ && std::fseek(file_, 0, SEEK_SET) != 0)) {
    failed_ = true;
    return false;
  }
  high_ = size();
  flushed_ = 0;
  return true;
}

bool Sink::cut() {
  flush();
  if (!rewindable_ || (file_ && ftruncate(fileno(file_), off_t(flushed_)) != 0)) failed_ = true;
  high_ = flushed_;
  return !failed_;
}

void Sink::zeros(uint32_t count) {
  while (count) {
    size_t room = sizeof block_ - used_;
    size_t take = count < room ? count : room;
    std::memset(block_ + used_, 0, take);
    used_ += take;
    count -= uint32_t(take);
    if (used_ == sizeof block_) flush();
  }
}

void Sink::put(const uint8_t* bytes, size_t count) {
  while (count) {
    size_t room = sizeof block_ - used_;
    size_t take = count < room ? count : room;
    std::memcpy(block_ + used_, bytes, take);
    used_ += take;
    bytes += take;
    count -= take;
    if (used_ == sizeof block_) flush();
  }
}

void Sink::flush() {
  // Pass 1's image is a copy for pass 2 to take bytes from; one of blocks of DUP adding up to more
  // than kScratchLimit is not kept, and pass 2 writes the image itself.
  if (output_ && flushed_ + used_ > kScratchLimit) failed_ = true;
  if (used_ && watcher_) watcher_->leaving(block_, block_ + used_, flushed_);
  if (used_ && file_ && !(output_ && failed_) && std::fwrite(block_, 1, used_, file_) != used_) {
    if (!failed_) error_ = errno;
    failed_ = true;
  }
  flushed_ += used_;
  used_ = 0;
}

bool Sink::close() {
  if (output_) {
    used_ = 0;  // pass 1's bytes: the run did not get to pass 2
    file_ = output_;
    output_ = nullptr;
  }
  drop_scratch();
  flush();
  if (file_) {
    if (std::fclose(file_) != 0) {
      if (!failed_) error_ = errno;
      failed_ = true;
    }
    file_ = nullptr;
  }
  return !failed_;
}

bool Sink::divert(std::FILE* scratch) {
  if (!scratch) return false;
  // Without an output there is nothing to copy pass 1's bytes into, and the scratch file would be
  // taken for the output when the run ends.
  if (output_ || !file_) {
    std::fclose(scratch);
    return false;
  }
  flush();
  std::setvbuf(scratch, nullptr, _IONBF, 0);  // the block is the only buffer, as for the output
  output_ = file_;
  file_ = scratch_ = scratch;
  flushed_ = 0;
  return true;
}

bool Sink::restore() {
  if (!output_) return false;
  flush();
  const bool kept = !failed_;
  file_ = output_;
  output_ = nullptr;
  flushed_ = 0;
  failed_ = false;
  return kept;
}

// The pieces to copy are short and follow one another through the file, which is read ahead.
void Sink::copy(uint64_t from, uint64_t to) {
  // Most pieces lie in what was read ahead and fit in the block as it is.
  if (from < to && !failed_ && from >= ahead_at_ && to - ahead_at_ <= ahead_size_ &&
      to - from < sizeof block_ - used_) {
    std::memcpy(block_ + used_, ahead_.get() + (from - ahead_at_), size_t(to - from));
    used_ += size_t(to - from);
    return;
  }
  while (from < to && !failed_) {
    if (from < ahead_at_ || from >= ahead_at_ + ahead_size_) {
      if (!ahead_) ahead_.reset(new uint8_t[sizeof block_]);
      const ssize_t got =
          scratch_ ? read_at(fileno(scratch_), ahead_.get(), sizeof block_, from) : -1;
      if (got <= 0) {
        failed_ = true;  // the image is short: the last pass writes it whole
        ahead_size_ = 0;
        return;
      }
      ahead_size_ = size_t(got);
      ahead_at_ = from;
    }
    const size_t at = size_t(from - ahead_at_);
    size_t take = ahead_size_ - at;
    if (to - from < take) take = size_t(to - from);
    if (sizeof block_ - used_ < take) take = sizeof block_ - used_;
    std::memcpy(block_ + used_, ahead_.get() + at, take);
    used_ += take;
    from += take;
    if (used_ == sizeof block_) flush();
  }
}

void Sink::drop_scratch() {
  if (scratch_) std::fclose(scratch_);
  scratch_ = nullptr;
  ahead_.reset();
  ahead_size_ = 0;
  ahead_at_ = 0;
}

}  // namespace korven
