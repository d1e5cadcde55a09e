// The output sink and the location counter.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "assembler.h"

namespace korven {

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

void Sink::flush() {
  if (used_ && watcher_) watcher_->leaving(block_, block_ + used_, flushed_);
  if (used_ && file_ && std::fwrite(block_, 1, used_, file_) != used_) {
    if (!failed_) error_ = errno;
    failed_ = true;
  }
  flushed_ += used_;
  used_ = 0;
}

bool Sink::close() {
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

}  // namespace korven
