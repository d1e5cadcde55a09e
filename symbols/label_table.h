// The label table: a name for each 16-bit address, kept compact because a long program defines
// many thousands of labels. An entry holds its name when the name is short, as most are; a longer
// name lives in large blocks. The index is an open-addressed table of entry numbers, each with a
// byte of its name's hash beside it in the same word, so that a lookup of a short name touches
// one slot and one entry. The names entered last have a small index of their own (see recent_),
// and their hashes are kept until they go into the large index, so that no name is hashed twice
// but when the large index doubles.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace korven {

// Trivial, so that a chunk of entries is not written twice: the table sets every field.
struct Label {
  uint32_t definition;  // how many definitions pass 1 had met before the one that entered it
  uint16_t address;
  bool read;  // a lookup in pass 2 found it (driver/parse.cpp)
  // The name's length, or kLongName: the length is kept with the name. It fills the byte the
  // entry would leave unused, and spares most lookups a look at a name of another length.
  uint8_t length;
  // A name of up to kShortName bytes, or where a longer one is kept: block number and offset.
  char text[8];
  static constexpr uint8_t kLongName = UINT8_MAX;
  static constexpr size_t kShortName = sizeof text;
};

class LabelTable {
 public:
  static constexpr uint32_t kMissing = UINT32_MAX;
  // A slot holds the entry number in 24 bits: a table takes at most this many names, and a
  // definition beyond them is not entered.
  static constexpr uint32_t kMaxEntries = (uint32_t(1) << 24) - 2;

  // The entry of a name, or kMissing.
  uint32_t find(std::string_view name) const;
  // Enters a name that is not in the table yet and returns its entry; a name already there keeps
  // its first entry, since lookups only ever find that one. kMissing when the table is full.
  uint32_t append(std::string_view name, uint16_t address, uint32_t definition);
  // Makes room in the index for about `names` names before the first is entered, so that it
  // does not double again and again while a long source is read.
  void expect(size_t names);
  Label& operator[](uint32_t entry) { return chunks_[entry >> kChunkBits][entry & kChunkMask]; }
  const Label& operator[](uint32_t entry) const {
    return chunks_[entry >> kChunkBits][entry & kChunkMask];
  }
  size_t size() const { return size_; }
  std::string_view name(uint32_t entry) const { return name_of((*this)[entry]); }

 private:
  static constexpr unsigned kOffsetBits = 18;
  static constexpr size_t kBlock = size_t(1) << kOffsetBits;
  static constexpr unsigned kChunkBits = 12;  // entries are kept 4,096 to a chunk
  static constexpr uint32_t kChunkMask = (uint32_t(1) << kChunkBits) - 1;

  static uint32_t hash(std::string_view name);
  // Inlined in each lookup, which would otherwise pay a call for each name.
  [[gnu::always_inline]] uint32_t probe(const uint32_t* slots, size_t mask, std::string_view name,
                                        uint32_t h, size_t& free) const;
  bool match(const Label& label, std::string_view name) const;
  bool may_hold(uint32_t h) const { return filter_[(h >> 5) & kFilterMask] >> (h & 31) & 1; }
  // Enters the recent names into the index. Out of line: once in kRecent names.
  [[gnu::noinline]] void settle();
  const char* kept(const Label& label) const;  // where a longer name is kept
  std::string_view name_of(const Label& label) const;
  uint32_t store(std::string_view name);  // kMissing when no more names can be kept
  // Kept out of the way of the entering of a name, which needs them once in thousands of names.
  [[gnu::noinline]] bool new_block(size_t need);
  [[gnu::noinline]] void grow();
  void new_index(size_t count);

  struct Free {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  // The names entered last, which a program reads most, have a small index of their own, which
  // stays in the processor's cache where the large one cannot: kRecent names at most, in twice
  // as many slots. Every older name is in the large index, and its hash is marked in a filter of
  // one bit a hash, small enough to stay in the cache too: a name whose bit is clear is in
  // neither, which spares the large index the lookup of every name defined further down. 4,096
  // names keep the small index and their hashes within 48 KiB, and measured faster than 1,024,
  // 2,048 or 8,192 on the benchmark.
  static constexpr uint32_t kRecent = 4096;
  static constexpr size_t kRecentMask = 2 * kRecent - 1;
  static constexpr size_t kFilterWords = size_t(1) << 15;  // 2^20 bits, 128 KiB
  static constexpr uint32_t kFilterMask = kFilterWords - 1;
  std::unique_ptr<uint32_t[], Free> recent_;         // as slots_, or none before the first name
  std::unique_ptr<uint32_t[], Free> recent_hashes_;  // of the kRecent names, by their order
  std::unique_ptr<uint32_t[], Free> filter_;
  uint32_t settled_ = 0;  // the entries before this one are in the large index
  // The hash's top byte, then entry + 1 in 24 bits; 0: free. A power of two of them, or none.
  std::unique_ptr<uint32_t[], Free> slots_;
  size_t mask_ = 0;     // the number of slots - 1
  size_t grow_at_ = 0;  // the entries in the large index beyond which it doubles
  std::vector<std::unique_ptr<Label[]>> chunks_;
  Label* chunk_ = nullptr;  // the last
  size_t size_ = 0;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;   // the last block
  uint32_t block_ref_ = 0;  // its number, where a reference has it
  size_t room_ = 0;         // the bytes it takes
  size_t used_ = 0;         // the bytes it holds
};

// The label table as a companion reads it: names and addresses, nothing to change.
class LabelView {
 public:
  explicit LabelView(const LabelTable& table) : table_(&table) {}
  size_t size() const { return table_->size(); }
  uint32_t find(std::string_view name) const { return table_->find(name); }
  std::string_view name(uint32_t entry) const { return table_->name(entry); }
  uint16_t address(uint32_t entry) const { return (*table_)[entry].address; }
  // How many definitions pass 1 had met before the one that entered the name.
  uint32_t definition(uint32_t entry) const { return (*table_)[entry].definition; }

 private:
  const LabelTable* table_;
};

}  // namespace korven
