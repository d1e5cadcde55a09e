#include "symbols/label_table.h"

#include <cstring>

namespace korven {

namespace {

uint64_t load8(const char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
uint64_t load4(const char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes of a short name as one number, read with at most two loads that stay inside it: the
// first and the last four (or eight) bytes, overlapping where the name is shorter.
uint64_t short_word(const char* p, size_t n) {
  if (n >= 4) return load4(p) | load4(p + n - 4) << 32;
  if (n == 0) return 0;
  return uint64_t(uint8_t(p[0])) | uint64_t(uint8_t(p[n / 2])) << 8 |
         uint64_t(uint8_t(p[n - 1])) << 16;
}

// Two names of n bytes, compared with the same loads.
bool same(const char* a, const char* b, size_t n) {
  if (n <= 8) return short_word(a, n) == short_word(b, n);
  for (size_t k = 0; k + 8 < n; k += 8) {
    if (load8(a + k) != load8(b + k)) return false;
  }
  return load8(a + n - 8) == load8(b + n - 8);
}

uint64_t mix(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  h ^= h >> 32;
  return h;
}

}  // namespace

// Eight bytes at a time, the last eight overlapping the ones before; a short name in one word.
uint64_t LabelTable::hash(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  if (n <= 8) return mix((h ^ short_word(p, n)) * 0xBF58476D1CE4E5B9ull);
  for (size_t k = 0; k + 8 < n; k += 8) h = mix((h ^ load8(p + k)) * 0xBF58476D1CE4E5B9ull);
  return mix((h ^ load8(p + n - 8)) * 0xBF58476D1CE4E5B9ull);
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

uint32_t LabelTable::find(std::string_view name, uint64_t h) const {
  if (slots_.empty()) return kMissing;
  const size_t mask = slots_.size() - 1;
  const uint32_t tag = uint32_t(h >> 56);
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const uint32_t slot = slots_[s];
    if (slot == 0) return kMissing;
    if (slot >> 24 != tag) continue;
    const uint32_t entry = (slot & 0xFFFFFF) - 1;
    const std::string_view kept = name_of((*this)[entry]);
    if (kept.size() == name.size() && same(kept.data(), name.data(), name.size())) return entry;
  }
}

void LabelTable::insert(uint64_t h, uint32_t entry) {
  const size_t mask = slots_.size() - 1;
  size_t s = h & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  slots_[s] = uint32_t(h >> 56) << 24 | (entry + 1);
}

void LabelTable::grow() {
  std::vector<uint32_t> slots(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  slots_.swap(slots);
  for (uint32_t e = 0; e < size_; ++e) insert(hash(name(e)), e);
}

uint32_t LabelTable::append(std::string_view name, uint16_t address, uint32_t definition) {
  const uint64_t h = hash(name);
  if (uint32_t found = find(name, h); found != kMissing) return found;
  if (size_ >= kMaxEntries) return kMissing;
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  const uint32_t ref = store(name);
  if (ref == kMissing) return kMissing;
  const uint32_t entry = uint32_t(size_);
  if ((entry & kChunkMask) == 0) chunks_.push_back(std::make_unique<Label[]>(kChunkMask + 1));
  (*this)[entry] = Label{ref, definition, address};
  ++size_;
  insert(h, entry);
  return entry;
}

}  // namespace korven
