// The label table: a name for each 16-bit address, kept compact because a long program defines
// many thousands of labels. Names live in large blocks; the index is an open-addressed table of
// entry numbers.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

namespace korven {

struct Label {
  uint32_t name;        // where the name is kept: block number and offset
  uint32_t definition;  // how many definitions pass 1 had met before the one that entered it
  uint16_t address;
  bool read = false;  // a lookup in pass 2 found it (driver/parse.cpp)
};

class LabelTable {
 public:
  static constexpr uint32_t kMissing = UINT32_MAX;

  // The entry of a name, or kMissing.
  uint32_t find(std::string_view name) const;
  // Enters a name that is not in the table yet and returns its entry; a name already there keeps
  // its first entry, since lookups only ever find that one.
  uint32_t append(std::string_view name, uint16_t address, uint32_t definition);
  Label& operator[](uint32_t entry) { return entries_[entry]; }
  const Label& operator[](uint32_t entry) const { return entries_[entry]; }
  size_t size() const { return entries_.size(); }
  std::string_view name(uint32_t entry) const { return name_of(entries_[entry]); }

 private:
  static constexpr unsigned kOffsetBits = 18;
  static constexpr size_t kBlock = size_t(1) << kOffsetBits;

  static uint32_t hash(std::string_view name);
  uint32_t find(std::string_view name, uint32_t h) const;
  std::string_view name_of(const Label& label) const;
  uint32_t store(std::string_view name);  // kMissing when no more names can be kept
  void grow();

  std::vector<uint32_t> slots_;  // entry + 1, or 0 for a free slot
  std::vector<uint8_t> tags_;    // a byte of each slot's hash: most probes need look no further
  std::deque<Label> entries_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlock;  // bytes taken in the last block
};

}  // namespace korven
