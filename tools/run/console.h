// The keyboard and screen a DOS program sees through handles 0, 1 and 2, and the BIOS keyboard.
// korven-run gives one over its standard streams; the playground one over its page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korven {

class Console {
 public:
  static constexpr int kEnd = -1;     // the input has ended: there will be no more keys
  static constexpr int kNotYet = -2;  // live input that has no key yet; ask again later

  virtual ~Console() = default;
  // The next key, 0 to 255, or kEnd or kNotYet.
  virtual int read() = 0;
  // Whether a key waits, so that read() returns it at once.
  virtual bool ready() = 0;
  // Writes to handle 1 (standard output) or 2 (standard error); false when the write failed.
  virtual bool write(int handle, const uint8_t* bytes, size_t size) = 0;
  // Whether the stream behind handle 0, 1 or 2 is a file rather than a terminal: DOS would then
  // have given the program a file in place of the console.
  virtual bool redirected(int handle) const {
    (void)handle;
    return false;
  }
  // Whether the input has ended, so that read() returns kEnd at once.
  virtual bool ended() const { return false; }
  // Writes out what write() keeps back; false when that failed.
  virtual bool flush() { return true; }
};

}  // namespace korven
