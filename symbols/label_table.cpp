#include "symbols/label_table.h"

#include <cstring>

namespace korven {

uint32_t LabelTable::hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 13);
}

// A name is kept as its length, four bytes, and then its bytes. A name too long for a block gets
// a block of its own.
std::string_view LabelTable::name_of(const Label& label) const {
  const char* p = blocks_[label.name >> kOffsetBits].get() + (label.name & (kBlock - 1));
  uint32_t length;
  std::memcpy(&length, p, sizeof length);
  return std::string_view(p + sizeof length, length);
}

uint32_t LabelTable::store(std::string_view name) {
  const size_t need = sizeof(uint32_t) + name.size();
  if (name.size() > UINT32_MAX || blocks_.size() >= (size_t(1) << (32 - kOffsetBits))) {
    return kMissing;
  }
  if (need > kBlock - used_) {
    blocks_.push_back(std::make_unique<char[]>(need > kBlock ? need : kBlock));
    used_ = 0;
  }
  char* p = blocks_.back().get() + used_;
  const uint32_t length = uint32_t(name.size());
  std::memcpy(p, &length, sizeof length);
  std::memcpy(p + sizeof length, name.data(), name.size());
  const uint32_t ref = uint32_t((blocks_.size() - 1) << kOffsetBits | used_);
  used_ = need > kBlock ? kBlock : used_ + need;
  return ref;
}

uint32_t LabelTable::find(std::string_view name) const { return find(name, hash(name)); }

uint32_t LabelTable::find(std::string_view name, uint32_t h) const {
  if (slots_.empty()) return kMissing;
  const size_t mask = slots_.size() - 1;
  const uint8_t tag = uint8_t(h >> 24);
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const uint32_t slot = slots_[s];
    if (slot == 0) return kMissing;
    if (tags_[s] == tag && name_of(entries_[slot - 1]) == name) return slot - 1;
  }
}

void LabelTable::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  std::vector<uint8_t> tags(slots.size(), 0);
  const size_t mask = slots.size() - 1;
  for (uint32_t e = 0; e < entries_.size(); ++e) {
    const uint32_t h = hash(name_of(entries_[e]));
    size_t s = h & mask;
    while (slots[s] != 0) s = (s + 1) & mask;
    slots[s] = e + 1;
    tags[s] = uint8_t(h >> 24);
  }
  slots_.swap(slots);
  tags_.swap(tags);
}

uint32_t LabelTable::append(std::string_view name, uint16_t address, uint32_t definition) {
  const uint32_t h = hash(name);
  if (uint32_t found = find(name, h); found != kMissing) return found;
  if ((entries_.size() + 1) * 4 > slots_.size() * 3) grow();
  if (entries_.size() >= UINT32_MAX - 1) return kMissing;
  const uint32_t ref = store(name);
  if (ref == kMissing) return kMissing;
  const uint32_t entry = uint32_t(entries_.size());
  entries_.push_back(Label{ref, definition, address});
  const size_t mask = slots_.size() - 1;
  size_t s = h & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = entry + 1;
  tags_[s] = uint8_t(h >> 24);
  return entry;
}

}  // namespace korven
