// DOS's memory control blocks, over the machine's memory. Each block is a paragraph before the
// memory it describes: its type ('M', or 'Z' for the last), its owner (0 when free) and its size
// in paragraphs; the next block follows right after. A program can overwrite the chain, so every
// walk is bounded: blocks must lie at rising addresses below 1 MiB, and a chain that breaks that
// rule or holds another type gives error 7 (arena trashed) at once, as MS-DOS gives it.
#pragma once

#include <cstdint>

namespace korven {

// The bytes the machine's own structures live in. Writes go through the owner of the memory, so
// that the processor's undo journal sees what DOS changes for the program.
class MemoryAccess {
 public:
  virtual ~MemoryAccess() = default;
  virtual uint8_t get(uint32_t linear) const = 0;
  virtual void put(uint32_t linear, uint8_t value) = 0;
  uint16_t get16(uint32_t linear) const { return uint16_t(get(linear) | (get(linear + 1) << 8)); }
  void put16(uint32_t linear, uint16_t value) {
    put(linear, uint8_t(value));
    put(linear + 1, uint8_t(value >> 8));
  }
};

// Function 58h's allocation strategies (the low bits of BX).
enum class Fit : uint8_t { kFirst = 0, kBest = 1, kLast = 2 };

class MemoryBlocks {
 public:
  MemoryBlocks(MemoryAccess& memory, uint16_t first) : memory_(memory), first_(first) {}

  // Each returns kNoError (0) or the DOS error: 7 arena trashed, 8 not enough memory (with the
  // largest block that would fit in `largest`), 9 no such block.
  uint16_t allocate(uint16_t paragraphs, uint16_t owner, Fit fit, uint16_t& segment,
                    uint16_t& largest);
  uint16_t release(uint16_t segment);
  uint16_t resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);

  // The blocks visited so far: the work the machine counts against the instruction limit.
  uint64_t visited() const { return visited_; }

 private:
  struct Block {
    uint16_t at = 0;  // the segment of the control block itself
    uint8_t type = 0;
    uint16_t owner = 0;
    uint16_t size = 0;
    uint16_t next() const { return uint16_t(at + 1 + size); }
  };
  // The block at `at`; false when the chain is broken there.
  bool read(uint16_t at, Block& block);
  // The block after `block`; false at the last one or when the chain is broken (`trashed`).
  bool step(const Block& block, Block& next, bool& trashed);
  uint16_t merge_free();
  void write(const Block& block);

  MemoryAccess& memory_;
  uint16_t first_;
  uint64_t visited_ = 0;
};

}  // namespace korven
