// The DOS machine's memory blocks on a plain byte array and its file sandbox in a scratch
// directory, without running a program.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "dos_files.h"
#include "memory_blocks.h"

namespace korven {
namespace {

class Bytes : public MemoryAccess {
 public:
  Bytes() : bytes(0x100000, 0) {}
  uint8_t get(uint32_t linear) const override { return bytes[linear & 0xFFFFF]; }
  void put(uint32_t linear, uint8_t value) override { bytes[linear & 0xFFFFF] = value; }
  void block(uint16_t at, char type, uint16_t owner, uint16_t size) {
    put(uint32_t(at) * 16, uint8_t(type));
    put16(uint32_t(at) * 16 + 1, owner);
    put16(uint32_t(at) * 16 + 3, size);
  }
  std::vector<uint8_t> bytes;
};

constexpr uint16_t kFirst = 0x1000, kOwner = 0x0100;

TEST(MemoryBlocks, ABrokenChainIsArenaTrashedAtOnce) {
  struct Case {
    const char* what;
    void (*make)(Bytes&);
  } cases[] = {
      // A block whose size leads back to itself (1000h + 1 + FFFFh wraps to 1000h).
      {"self", [](Bytes& m) { m.block(kFirst, 'M', kOwner, 0xFFFF); }},
      {"type",
       [](Bytes& m) {
         m.block(kFirst, 'M', kOwner, 0x10);
         m.block(0x1011, 'X', 0, 0x10);
       }},
      // A block whose size wraps past FFFFh.
      {"wrap",
       [](Bytes& m) {
         m.block(kFirst, 'M', kOwner, 0x10);
         m.block(0x1011, 'M', 0, 0xF000);
       }},
      {"past 1 MiB", [](Bytes& m) { m.block(kFirst, 'Z', 0, 0xF800); }},
  };
  for (const Case& c : cases) {
    Bytes m;
    c.make(m);
    MemoryBlocks blocks(m, kFirst);
    uint16_t segment = 0, largest = 0;
    EXPECT_EQ(blocks.allocate(1, kOwner, Fit::kFirst, segment, largest), kArenaTrashed) << c.what;
    EXPECT_EQ(blocks.release(0x2000), kArenaTrashed) << c.what;
    EXPECT_EQ(blocks.resize(kFirst + 1, 4, largest), kArenaTrashed) << c.what;
    EXPECT_LT(blocks.visited(), 20u) << c.what;
  }
}

// Free blocks of 20h, 8 and 40h paragraphs between blocks in use.
Bytes three_free() {
  Bytes m;
  m.block(0x1000, 'M', kOwner, 0x10);
  m.block(0x1011, 'M', 0, 0x20);
  m.block(0x1032, 'M', kOwner, 0x10);
  m.block(0x1043, 'M', 0, 0x08);
  m.block(0x104C, 'M', kOwner, 0x10);
  m.block(0x105D, 'Z', 0, 0x40);
  return m;
}

TEST(MemoryBlocks, TheStrategiesPickTheirBlock) {
  struct Case {
    Fit fit;
    uint16_t segment;
  } cases[] = {
      {Fit::kFirst, 0x1012},
      {Fit::kBest, 0x1044},
      {Fit::kLast, 0x105E + 0x40 - 6},  // the top of the last block
  };
  for (const Case& c : cases) {
    Bytes m = three_free();
    MemoryBlocks blocks(m, kFirst);
    uint16_t segment = 0, largest = 0;
    ASSERT_EQ(blocks.allocate(6, 0x4242, c.fit, segment, largest), kNoError);
    EXPECT_EQ(segment, c.segment) << int(c.fit);
    EXPECT_EQ(m.get16(uint32_t(segment - 1) * 16 + 1), 0x4242);
    EXPECT_EQ(m.get16(uint32_t(segment - 1) * 16 + 3), 6);
  }
  Bytes m = three_free();
  MemoryBlocks blocks(m, kFirst);
  uint16_t segment = 0, largest = 0;
  EXPECT_EQ(blocks.allocate(0x41, kOwner, Fit::kFirst, segment, largest), kNotEnoughMemory);
  EXPECT_EQ(largest, 0x40);
}

TEST(MemoryBlocks, ReleaseMergesAndResizeGrowsIntoTheFreeBlockAfter) {
  Bytes m = three_free();
  MemoryBlocks blocks(m, kFirst);
  uint16_t largest = 0;
  // 1032h's block freed: 1011h to 104Bh become one free block of 20h + 1 + 10h + 1 + 8.
  ASSERT_EQ(blocks.release(0x1033), kNoError);
  uint16_t segment = 0;
  ASSERT_EQ(blocks.allocate(0x3A, kOwner, Fit::kFirst, segment, largest), kNoError);
  EXPECT_EQ(segment, 0x1012);
  EXPECT_EQ(blocks.release(0x1234), kInvalidBlock);
  // The block at 104Ch grows into the last one, and is the last one when it takes all.
  EXPECT_EQ(blocks.resize(0x104D, 0x10 + 1 + 0x41, largest), kNotEnoughMemory);
  EXPECT_EQ(largest, 0x10 + 1 + 0x40);
  ASSERT_EQ(blocks.resize(0x104D, 0x10 + 1 + 0x40, largest), kNoError);
  EXPECT_EQ(m.get(0x104C * 16), 'Z');
  ASSERT_EQ(blocks.resize(0x104D, 0x10, largest), kNoError);
  EXPECT_EQ(m.get(0x104C * 16), 'M');
  EXPECT_EQ(m.get(0x105D * 16), 'Z');
  EXPECT_EQ(m.get16(0x105D * 16 + 1), 0);
}

TEST(DosDevices, NamesInAnyDirectoryWithAnyExtension) {
  struct Case {
    const char* path;
    Device device;
  } cases[] = {
      {"NUL", Device::kNul},        {"nul.txt", Device::kNul},    {"C:\\SUB\\CON", Device::kCon},
      {"CON:", Device::kCon},       {"PRN.TXT", Device::kPrn},    {"LPT3.X", Device::kPrn},
      {"COM4", Device::kAux},       {"aux", Device::kAux},        {"CLOCK$", Device::kClock},
      {"NULL", Device::kNone},      {"CONX.TXT", Device::kNone},  {"COM5", Device::kNone},
      {"SUB\\FILE", Device::kNone}, {"NUL\\FILE", Device::kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(device_named(c.path), c.device) << c.path;
}

class DosFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/dosfilesXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root = name;
    std::filesystem::create_directory(root / "SUB");
    std::ofstream(root / "lower.txt") << "lower";
    std::ofstream(root / "out.txt") << "old";
    std::string error;
    ASSERT_TRUE(files.open_root(root.string(), error)) << error;
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  std::filesystem::path root;
  DosFiles files;
};

TEST_F(DosFilesTest, AHostNameIsFoundByEveryLookup) {
  // Each lookup in the root lists it afresh: the second finds lower.txt as the first did, and
  // creating OUT.TXT twice empties out.txt rather than making a second file beside it.
  for (int k = 0; k < 3; ++k) {
    int file = -1;
    ASSERT_EQ(files.open("LOWER.TXT", 0, file), kNoError) << k;
    files.close(file);
    ASSERT_EQ(files.create("C:\\OUT.TXT", false, file), kNoError) << k;
    files.close(file);
  }
  EXPECT_FALSE(std::filesystem::exists(root / "OUT.TXT") &&
               std::filesystem::exists(root / "out.txt") &&
               !std::filesystem::equivalent(root / "OUT.TXT", root / "out.txt"));
  EXPECT_EQ(std::filesystem::file_size(root / "out.txt"), 0u);
}

TEST_F(DosFilesTest, WritesStopAtTheQuotaAndPositionsPast2GiB) {
  files.set_quota(10000);
  int file = -1;
  ASSERT_EQ(files.create("BIG.DAT", false, file), kNoError);
  std::vector<uint8_t> data(0xFFFF, 'x');
  uint16_t written = 0;
  ASSERT_EQ(files.write(file, data.data(), 0xFFFF, written), kNoError);
  EXPECT_EQ(written, 10000 - 512);  // the entry itself took a sector
  ASSERT_EQ(files.write(file, data.data(), 100, written), kNoError);
  EXPECT_EQ(written, 0);
  // FFFFFFFFh reads back as it was set; nothing is written there, nothing read.
  uint32_t position = 0;
  ASSERT_EQ(files.seek(file, 0, int32_t(0xFFFFFFFF), position), kNoError);
  EXPECT_EQ(position, 0xFFFFFFFFu);
  ASSERT_EQ(files.seek(file, 1, 0, position), kNoError);
  EXPECT_EQ(position, 0xFFFFFFFFu);
  files.set_quota(uint64_t(1) << 40);
  ASSERT_EQ(files.write(file, data.data(), 100, written), kNoError);
  EXPECT_EQ(written, 0);
  uint16_t got = 7;
  ASSERT_EQ(files.read(file, data.data(), 100, got), kNoError);
  EXPECT_EQ(got, 0);
  files.close(file);
  EXPECT_EQ(std::filesystem::file_size(root / "BIG.DAT"), 10000u - 512);
}

TEST_F(DosFilesTest, DirectoriesAndDotDotStayInside) {
  int file = -1;
  EXPECT_EQ(files.open("..\\X", 0, file), kPathNotFound);
  EXPECT_EQ(files.change_directory("SUB"), kNoError);
  EXPECT_EQ(files.current_directory(), "SUB");
  EXPECT_EQ(files.open("..\\LOWER.TXT", 0, file), kNoError);
  files.close(file);
  EXPECT_EQ(files.open("..\\..\\LOWER.TXT", 0, file), kPathNotFound);
  EXPECT_EQ(files.remove_directory("\\SUB"), kCurrentDirectory);
  EXPECT_EQ(files.change_directory("\\"), kNoError);
  EXPECT_EQ(files.make_directory("NEW"), kNoError);
  EXPECT_EQ(files.make_directory("NEW"), kAccessDenied);
  EXPECT_EQ(files.rename("LOWER.TXT", "NEW\\MOVED.TXT"), kNoError);
  EXPECT_EQ(files.remove_directory("NEW"), kAccessDenied);  // not empty
  uint16_t directory = 0, index = 0;
  std::string pattern;
  ASSERT_EQ(files.search("NEW\\*.*", directory, pattern), kNoError);
  EXPECT_EQ(pattern, "???????????");
  FoundFile found;
  ASSERT_EQ(files.find(directory, pattern, 0, index, found), kNoError);
  EXPECT_EQ(found.name, "MOVED.TXT");
  EXPECT_EQ(found.size, 5u);
  EXPECT_EQ(files.find(directory, pattern, 0, index, found), kNoMoreFiles);
}

}  // namespace
}  // namespace korven
