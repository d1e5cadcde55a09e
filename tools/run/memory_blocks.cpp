#include "memory_blocks.h"

#include <algorithm>

namespace korven {
namespace {

constexpr uint16_t kArenaTrashed = 7, kNotEnoughMemory = 8, kInvalidBlock = 9;

}  // namespace

bool MemoryBlocks::read(uint16_t at, Block& block) {
  ++visited_;
  uint32_t linear = uint32_t(at) * 16;
  block.at = at;
  block.type = memory_.get(linear);
  block.owner = memory_.get16(linear + 1);
  block.size = memory_.get16(linear + 3);
  // The memory a block describes ends inside the first megabyte.
  return (block.type == 'M' || block.type == 'Z') && uint32_t(at) + 1 + block.size <= 0x10000;
}

bool MemoryBlocks::step(const Block& block, Block& next, bool& trashed) {
  trashed = false;
  if (block.type == 'Z') return false;
  // A block of type 'M' is followed by another at a higher address: the walk cannot come back.
  if (uint32_t(block.at) + 1 + block.size > 0xFFFF || !read(block.next(), next)) {
    trashed = true;
    return false;
  }
  return true;
}

void MemoryBlocks::write(const Block& block) {
  uint32_t linear = uint32_t(block.at) * 16;
  memory_.put(linear, block.type);
  memory_.put16(linear + 1, block.owner);
  memory_.put16(linear + 3, block.size);
}

// Joins each free block with the free blocks right after it, as DOS does before it searches.
uint16_t MemoryBlocks::merge_free() {
  Block block;
  if (!read(first_, block)) return kArenaTrashed;
  for (;;) {
    Block next;
    bool trashed = false;
    if (!step(block, next, trashed)) return trashed ? kArenaTrashed : 0;
    if (block.owner == 0 && next.owner == 0) {
      block.type = next.type;
      block.size = uint16_t(block.size + 1 + next.size);
      write(block);
      continue;
    }
    block = next;
  }
}

uint16_t MemoryBlocks::allocate(uint16_t paragraphs, uint16_t owner, Fit fit, uint16_t& segment,
                                uint16_t& largest) {
  if (uint16_t error = merge_free()) return error;
  largest = 0;
  Block block, chosen;
  bool found = false;
  if (!read(first_, block)) return kArenaTrashed;
  for (;;) {
    if (block.owner == 0) {
      largest = std::max(largest, block.size);
      if (block.size >= paragraphs &&
          (!found || fit == Fit::kLast || (fit == Fit::kBest && block.size < chosen.size))) {
        chosen = block;
        found = true;
        if (fit == Fit::kFirst) break;
      }
    }
    Block next;
    bool trashed = false;
    if (!step(block, next, trashed)) {
      if (trashed) return kArenaTrashed;
      break;
    }
    block = next;
  }
  if (!found) return kNotEnoughMemory;
  if (chosen.size == paragraphs) {
    chosen.owner = owner;
    write(chosen);
    segment = uint16_t(chosen.at + 1);
    return 0;
  }
  uint16_t rest = uint16_t(chosen.size - paragraphs - 1);
  if (fit == Fit::kLast) {
    // The top of the block is taken; the free rest stays below it.
    Block top{uint16_t(chosen.at + 1 + rest), chosen.type, owner, paragraphs};
    chosen.type = 'M';
    chosen.size = rest;
    write(chosen);
    write(top);
    segment = uint16_t(top.at + 1);
    return 0;
  }
  Block free_rest{uint16_t(chosen.at + 1 + paragraphs), chosen.type, 0, rest};
  chosen.type = 'M';
  chosen.owner = owner;
  chosen.size = paragraphs;
  write(free_rest);
  write(chosen);
  segment = uint16_t(chosen.at + 1);
  return 0;
}

uint16_t MemoryBlocks::release(uint16_t segment) {
  Block block;
  if (!read(first_, block)) return kArenaTrashed;
  for (;;) {
    if (uint16_t(block.at + 1) == segment) {
      block.owner = 0;
      write(block);
      return merge_free();
    }
    Block next;
    bool trashed = false;
    if (!step(block, next, trashed)) return trashed ? kArenaTrashed : kInvalidBlock;
    block = next;
  }
}

uint16_t MemoryBlocks::resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest) {
  if (uint16_t error = merge_free()) return error;
  Block block;
  if (!read(first_, block)) return kArenaTrashed;
  for (;;) {
    Block next;
    bool trashed = false;
    bool has_next = step(block, next, trashed);
    if (trashed) return kArenaTrashed;
    if (uint16_t(block.at + 1) == segment) {
      // The block may grow into a free block after it.
      uint32_t available = block.size;
      bool next_free = has_next && next.owner == 0;
      if (next_free) available += 1 + next.size;
      if (paragraphs > available) {
        largest = uint16_t(available);
        return kNotEnoughMemory;
      }
      if (next_free) {
        block.type = next.type;
        block.size = uint16_t(available);
      }
      if (paragraphs < block.size) {
        write(Block{uint16_t(block.at + 1 + paragraphs), block.type, 0,
                    uint16_t(block.size - paragraphs - 1)});
        block.type = 'M';
      }
      block.size = paragraphs;
      write(block);
      return merge_free();
    }
    if (!has_next) return kInvalidBlock;
    block = next;
  }
}

}  // namespace korven
