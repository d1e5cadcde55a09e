#include "symbols/label_table.h"

#include <cstdlib>
#include <cstring>
#include <new>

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

// The last step: the top half of a product takes in every bit of the word below it.
uint32_t last(uint64_t h) {
  h ^= h >> 32;
  h *= 0xD6E8FEB86659FD93ull;
  return uint32_t(h >> 32);
}

// A slot of an index: the hash's top byte, then the entry + 1 in 24 bits (0 is a free slot).
uint32_t slot_of(uint32_t h, uint32_t entry) { return (h & 0xFF000000) | (entry + 1); }

// Enters an entry in the first free slot from its hash on, in an index of mask + 1 slots.
void enter(uint32_t* slots, size_t mask, uint32_t h, uint32_t entry) {
  size_t s = h & mask;
  while (slots[s] != 0) s = (s + 1) & mask;
  slots[s] = slot_of(h, entry);
}

}  // namespace

// Eight bytes at a time, the last eight overlapping the ones before; a short name in one word.
// The low bits place a name in the index, the top byte is the one kept beside its entry.
inline uint32_t LabelTable::hash(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
#if defined(__SIZEOF_INT128__) && UINTPTR_MAX > UINT32_MAX  // a 64-bit machine multiplies in one
  if (n <= 8) {
    // Both halves of one full product folded together, of which the top half takes in every bit.
    const unsigned __int128 m = (unsigned __int128)(h ^ short_word(p, n)) * 0xBF58476D1CE4E5B9ull;
    return uint32_t((uint64_t(m >> 64) ^ uint64_t(m)) >> 32);
  }
#else
  if (n <= 8) return last((h ^ short_word(p, n)) * 0xBF58476D1CE4E5B9ull);
#endif
  for (size_t k = 0; k + 8 < n; k += 8) h = mix((h ^ load8(p + k)) * 0xBF58476D1CE4E5B9ull);
  return last((h ^ load8(p + n - 8)) * 0xBF58476D1CE4E5B9ull);
}

// A name longer than an entry holds is kept in a block as its bytes; a long name has its length,
// four bytes, before them. A name too long for a block gets a block of its own.
inline const char* LabelTable::kept(const Label& label) const {
  uint32_t ref;
  std::memcpy(&ref, label.text, sizeof ref);
  return blocks_[ref >> kOffsetBits].get() + (ref & (kBlock - 1));
}

std::string_view LabelTable::name_of(const Label& label) const {
  if (label.length <= Label::kShortName) return std::string_view(label.text, label.length);
  const char* p = kept(label);
  if (label.length != Label::kLongName) return std::string_view(p, label.length);
  uint32_t length;
  std::memcpy(&length, p, sizeof length);
  return std::string_view(p + sizeof length, length);
}

// A block for a name of `need` bytes that does not fit in the last one; false when the references
// have no room for another block. The last block a reference can name takes one name only, as
// every name after it is refused.
bool LabelTable::new_block(size_t need) {
  constexpr size_t kMaxBlocks = size_t(1) << (32 - kOffsetBits);
  if (blocks_.size() >= kMaxBlocks) return false;
  // Left as it comes: only the bytes of the names are ever read.
  blocks_.push_back(std::unique_ptr<char[]>(new char[need > kBlock ? need : kBlock]));
  block_ = blocks_.back().get();
  block_ref_ = uint32_t((blocks_.size() - 1) << kOffsetBits);
  room_ = blocks_.size() < kMaxBlocks ? kBlock : 0;
  used_ = 0;
  return true;
}

uint32_t LabelTable::store(std::string_view name) {
  const size_t n = name.size();
  const bool long_name = n >= Label::kLongName;
  if (long_name && n > UINT32_MAX) return kMissing;
  const size_t need = (long_name ? sizeof(uint32_t) : 0) + n;
  // Past room_ (a block of one long name leaves used_ beyond it) a name starts a block.
  if (used_ + need > room_ && !new_block(need)) return kMissing;
  char* p = block_ + used_;
  if (long_name) {
    const uint32_t length = uint32_t(n);
    std::memcpy(p, &length, sizeof length);
    p += sizeof length;
  }
  std::memcpy(p, name.data(), n);
  const uint32_t ref = block_ref_ | uint32_t(used_);
  used_ += need;
  return ref;
}

// The label is the name's.
inline bool LabelTable::match(const Label& label, std::string_view name) const {
  const size_t n = name.size();
  const uint32_t length = n < Label::kLongName ? uint32_t(n) : Label::kLongName;
  if (label.length != length) return false;
  if (length <= Label::kShortName) return short_word(label.text, n) == short_word(name.data(), n);
  if (length != Label::kLongName) return same(kept(label), name.data(), n);
  const std::string_view other = name_of(label);
  return other.size() == n && same(other.data(), name.data(), n);
}

// The entry of the name in an index of mask + 1 slots; or kMissing, with `free` the first free
// slot after the ones it passed, where the name goes when it is entered. An index always has a
// free slot: the large one is at most three quarters full, the recent names' at most half.
inline uint32_t LabelTable::probe(const uint32_t* slots, size_t mask, std::string_view name,
                                  uint32_t h, size_t& free) const {
  const uint32_t tag = h >> 24;
  for (size_t s = h & mask;; s = (s + 1) & mask) {
    const uint32_t slot = slots[s];
    if (slot == 0) {
      free = s;
      return kMissing;
    }
    if (slot >> 24 != tag) continue;
    const uint32_t entry = (slot & 0xFFFFFF) - 1;
    if (match((*this)[entry], name)) return entry;
  }
}

uint32_t LabelTable::find(std::string_view name) const {
  if (size_ == 0) return kMissing;
  const uint32_t h = hash(name);
  size_t free;
  if (const uint32_t entry = probe(recent_.get(), kRecentMask, name, h, free); entry != kMissing)
    return entry;
  if (!may_hold(h)) return kMissing;
  return probe(slots_.get(), mask_, name, h, free);
}

// An empty large index of `count` slots, a power of two. Zeros from calloc, which takes them from
// the system as they are rather than writing them.
void LabelTable::new_index(size_t count) {
  std::unique_ptr<uint32_t[], Free> slots(static_cast<uint32_t*>(std::calloc(count, 4)));
  if (!slots) throw std::bad_alloc();
  slots_ = std::move(slots);
  mask_ = count - 1;
  // At most three quarters full, so that a probe soon meets a free slot.
  grow_at_ = count / 4 * 3;
}

// Doubles the large index, once in many thousands of names, hashing the names entered again.
void LabelTable::grow() {
  new_index(slots_ ? (mask_ + 1) * 2 : 1024);
  uint32_t e = 0;
  for (const std::unique_ptr<Label[]>& chunk : chunks_) {
    if (e >= settled_) break;
    const Label* label = chunk.get();
    const uint32_t end = settled_ - e < kChunkMask + 1 ? settled_ : e + kChunkMask + 1;
    for (; e < end; ++e, ++label) enter(slots_.get(), mask_, hash(name_of(*label)), e);
  }
}

// The recent names go into the large index and the filter, and the small index starts empty.
// Their slots in the large index lie anywhere in it, so each is fetched a few names ahead of
// the one entered, while the ones before are entered.
void LabelTable::settle() {
  while (size_ > grow_at_) grow();
  uint32_t* slots = slots_.get();
  uint32_t* filter = filter_.get();
  const size_t mask = mask_;
  constexpr uint32_t kAhead = 48;
  const uint32_t* hashes = recent_hashes_.get();
  const uint32_t count = uint32_t(size_ - settled_);
  for (uint32_t k = 0; k < count; ++k) {
#if defined(__GNUC__)
    if (k + kAhead < count) __builtin_prefetch(slots + (hashes[k + kAhead] & mask), 1);
#endif
    const uint32_t h = hashes[k];
    const uint32_t e = settled_ + k;
    enter(slots, mask, h, e);
    filter[(h >> 5) & kFilterMask] |= uint32_t(1) << (h & 31);
  }
  settled_ = uint32_t(size_);
  std::memset(recent_.get(), 0, (kRecentMask + 1) * sizeof(uint32_t));
}

void LabelTable::expect(size_t names) {
  // Up to a megabyte of index: calloc's zeros cost nothing until a slot is written.
  constexpr size_t kMostSlots = size_t(1) << 18;
  if (size_ != 0 || slots_) return;
  size_t count = 1024;
  while (count < kMostSlots && count / 4 * 3 < names) count *= 2;
  new_index(count);
}

uint32_t LabelTable::append(std::string_view name, uint16_t address, uint32_t definition) {
  const uint32_t h = hash(name);
  size_t free = 0;
  if (size_ != 0) {
    if (uint32_t found = probe(recent_.get(), kRecentMask, name, h, free); found != kMissing)
      return found;
    size_t unused;
    if (may_hold(h)) {
      if (uint32_t found = probe(slots_.get(), mask_, name, h, unused); found != kMissing)
        return found;
    }
  } else {
    recent_.reset(static_cast<uint32_t*>(std::calloc(kRecentMask + 1, sizeof(uint32_t))));
    filter_.reset(static_cast<uint32_t*>(std::calloc(kFilterWords, sizeof(uint32_t))));
    recent_hashes_.reset(static_cast<uint32_t*>(std::malloc(kRecent * sizeof(uint32_t))));
    if (!recent_ || !filter_ || !recent_hashes_) throw std::bad_alloc();
    free = h & kRecentMask;
  }
  if (size_ >= kMaxEntries) return kMissing;
  if (size_ - settled_ == kRecent) {
    settle();
    free = h & kRecentMask;
  }
  const size_t n = name.size();
  uint32_t ref = 0;
  if (n > Label::kShortName && (ref = store(name)) == kMissing) return kMissing;
  const uint32_t entry = uint32_t(size_);
  if ((entry & kChunkMask) == 0) {
    // Left as it comes, as every entry is written before it is read.
    chunks_.push_back(std::unique_ptr<Label[]>(new Label[kChunkMask + 1]));
    chunk_ = chunks_.back().get();
  }
  Label& label = chunk_[entry & kChunkMask];
  label.definition = definition;
  label.address = address;
  label.read = false;
  label.length = n < Label::kLongName ? uint8_t(n) : Label::kLongName;
  // A short name in the entry, in two overlapping stores when it has four bytes or more; the
  // bytes after it are zero, so that an entry is the same whatever was there before.
  char text[Label::kShortName] = {};
  if (n > Label::kShortName) {
    std::memcpy(text, &ref, sizeof ref);
  } else if (n >= 4) {
    std::memcpy(text, name.data(), 4);
    std::memcpy(text + n - 4, name.data() + n - 4, 4);
  } else if (n != 0) {
    std::memcpy(text, name.data(), n);
  }
  std::memcpy(label.text, text, sizeof text);
  ++size_;
  recent_[free] = slot_of(h, entry);
  recent_hashes_[entry - settled_] = h;
  return entry;
}

}  // namespace korven
