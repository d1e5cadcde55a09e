// The output sink and the location counter.
#include <cstring>

#include "assembler.h"

namespace korven {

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
  if (used_ && file_ && std::fwrite(block_, 1, used_, file_) != used_) failed_ = true;
  flushed_ += used_;
  used_ = 0;
}

bool Sink::close() {
  flush();
  if (file_) {
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
  }
  return !failed_;
}

// Only the last pass writes. The earlier passes count the same bytes without writing them, so the
// labels they enter point at the bytes that the last pass writes.
void Assembler::Fputc(uint16_t value) {
  if (pass == 3) out.put(uint8_t(value));
  ++address;  // 16 bits: 0xFFFF is followed by 0x0000
  ++emitted;
}

// A block of zero bytes (DUP), counted and written as that many calls of Fputc would.
void Assembler::emit_zeros(uint32_t count) {
  if (pass == 3) out.zeros(count);
  address = uint16_t(address + count);
  emitted += count;
}

}  // namespace korven
