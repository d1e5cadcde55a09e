// The source reader: a source read in blocks of any size, from a file or a pipe, assembles as it
// does from memory, and a stream that fails part way is never taken for a shorter source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assembler.h"
#include "tests/support/kept_run.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += char(b);
  return out;
}

struct Outcome {
  bool opened = false;       // open_file took the stream
  bool open_failed = false;  // and failed() said at once that it could not be read
  int code = -1;
  std::string image, console, diagnostics;
  uint64_t line = 0;
};

// Opens the stream as the source, in blocks of `block` bytes, and assembles it. Closes the stream.
Outcome assemble(std::FILE* stream, size_t block) {
  Outcome o;
  auto a = std::make_unique<korven::Assembler>();
  o.opened = a->in.open_file(stream, block);
  o.open_failed = o.opened && a->in.failed();
  if (o.opened && !o.open_failed) {
    korven::testing::KeptRun run = korven::testing::run_kept(*a);
    o.code = run.code;
    o.image = std::move(run.image);
    o.console = std::move(run.console);
    o.diagnostics = std::move(run.diagnostics);
    o.line = a->line;
    EXPECT_EQ(a->incomplete, o.code != 0) << "an incomplete run must say so";
  }
  std::fclose(stream);
  return o;
}

// A regular file holding the source, at its start.
std::FILE* file_with(const std::string& source) {
  std::FILE* f = std::tmpfile();
  std::fwrite(source.data(), 1, source.size(), f);
  std::rewind(f);
  return f;
}

// The reading end of a pipe that holds the whole source, its writing end closed.
std::FILE* pipe_with(const std::string& source) {
  int fds[2];
  if (pipe(fds) != 0) return nullptr;
  EXPECT_LT(source.size(), 4096u) << "the source must fit in the pipe";
  EXPECT_EQ(write(fds[1], source.data(), source.size()), ssize_t(source.size()));
  close(fds[1]);
  return fdopen(fds[0], "rb");
}

struct Straddle {
  const char* what;
  std::string source;
  std::string image;
  std::string diagnostics;
  uint64_t lines;
};

// Every source is read with every block size from one byte to more than the source, so each of
// its constructs is cut by a block end at every position, and every pass reads it again.
TEST(Source, ConstructsCutByABlockEndReadAsOne) {
  const Straddle cases[] = {
      {"quoted text keeps its blanks, commas and tab", "DB X \"Hi, th\tere\"\nNOP\n",
       bytes({0x48, 0x69, 0x2C, 0x20, 0x74, 0x68, 0x09, 0x65, 0x72, 0x65, 0x90}), "", 3},
      {"a semicolon in quoted text drops the rest of its line", "DB X \"A;B, C\nD\"\nNOP\n",
       bytes({0x41, 0x44, 0x90}), "", 4},
      {"a comment with quotes and mnemonics in it", "NOP ; comment, \"CLC\" and CLC\nSTC\n",
       bytes({0x90, 0xF9}), "", 3},
      {"tokens side by side", "MOVSB CMPSW LODSW\nSTOSB\n", bytes({0xA4, 0xA7, 0xAD, 0xAA}), "", 3},
      {"CR LF line ends, with a diagnostic on the third line",
       "CLC\r\nSTD\r\nADD AX, BL\r\nCMC\r\n", bytes({0xF8, 0xFD, 0xF5}), "error:3:Syntax.\n", 5},
      {"a label further down, so the later passes must read all of it", "JMP L ; forward\nL: RET\n",
       bytes({0xEB, 0x00, 0xC3}), "", 3},
  };
  for (const Straddle& c : cases) {
    for (const char* kind : {"file", "pipe"}) {
      for (size_t block = 1; block <= c.source.size() + 1; ++block) {
        SCOPED_TRACE(std::string(c.what) + ", from a " + kind + ", blocks of " +
                     std::to_string(block));
        std::FILE* stream = kind[0] == 'f' ? file_with(c.source) : pipe_with(c.source);
        ASSERT_NE(stream, nullptr);
        Outcome o = assemble(stream, block);
        ASSERT_TRUE(o.opened && !o.open_failed);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.image, c.image);
        EXPECT_EQ(o.diagnostics, c.diagnostics);
        EXPECT_EQ(o.line, c.lines);
      }
    }
  }
}

// A stream that serves a source and fails with EIO once it has served `fail_after` bytes, counted
// over all passes. `later` replaces the source when the stream is rewound: a file that changes
// between passes.
struct Failing {
  explicit Failing(std::string text, size_t fail = SIZE_MAX)
      : source(std::move(text)), fail_after(fail) {}
  std::string source;
  size_t fail_after;
  std::string later;
  bool replace = false;
  size_t pos = 0, served = 0;
};

ssize_t failing_read(void* cookie, char* to, size_t size) {
  auto* f = static_cast<Failing*>(cookie);
  if (f->served >= f->fail_after) {
    errno = EIO;
    return -1;
  }
  size_t n = std::min({size, f->source.size() - f->pos, f->fail_after - f->served});
  std::copy_n(f->source.data() + f->pos, n, to);
  f->pos += n;
  f->served += n;
  return ssize_t(n);
}

int failing_seek(void* cookie, off64_t* offset, int whence) {
  auto* f = static_cast<Failing*>(cookie);
  off64_t to = whence == SEEK_SET ? *offset : whence == SEEK_CUR ? off64_t(f->pos) + *offset : -1;
  if (to < 0 || size_t(to) > f->source.size()) return -1;
  if (to == 0 && f->pos != 0 && f->replace) f->source = f->later;
  f->pos = size_t(to);
  *offset = to;
  return 0;
}

// Forty lines of five bytes, read in blocks of 16: a pass reads thirteen blocks.
const std::string kForty = [] {
  std::string s;
  for (int k = 0; k < 40; ++k) s += "NOP\n";
  return s + "STC\n";
}();

std::FILE* failing_stream(Failing& f, bool seekable) {
  cookie_io_functions_t io{};
  io.read = failing_read;
  if (seekable) io.seek = failing_seek;
  return fopencookie(&f, "rb", io);
}

TEST(Source, AReadErrorAnywhereFailsTheRun) {
  const size_t size = kForty.size();
  const struct {
    const char* what;
    size_t fail_after;
  } cases[] = {
      {"in the first block", 3},
      {"after some blocks of pass 1", size / 2},
      {"in the last block of pass 1", size - 1},
      {"in pass 2", size + size / 2},
      {"in pass 3", 2 * size + 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Failing f(kForty, c.fail_after);
    Outcome o = assemble(failing_stream(f, true), 16);
    ASSERT_TRUE(o.opened);
    if (o.open_failed) {
      EXPECT_LT(c.fail_after, 16u) << "only the first block is read while opening";
      continue;
    }
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.console, "KORVEN ERROR: Cannot read input file!\n");
  }
}

TEST(Source, AFileThatChangesBetweenPassesFailsTheRun) {
  std::string shorter = kForty.substr(0, kForty.size() - 4);
  std::string longer = kForty + "CLC\n";
  std::string same_length = kForty;
  same_length.replace(0, 3, "CLC");  // the same length is all the reader can check
  const struct {
    const char* what;
    std::string later;
    int code;
  } cases[] = {
      {"it shrinks", shorter, 1}, {"it grows", longer, 1}, {"it keeps its length", same_length, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Failing f(kForty);
    f.later = c.later;
    f.replace = true;
    Outcome o = assemble(failing_stream(f, true), 16);
    ASSERT_TRUE(o.opened && !o.open_failed);
    EXPECT_EQ(o.code, c.code);
    if (c.code == 1) {
      EXPECT_EQ(o.console, "KORVEN ERROR: Cannot read input file!\n");
    }
  }
}

// A stream that cannot seek is read once, into the spool, before any pass runs.
TEST(Source, AReadErrorWhileSpoolingFailsTheOpening) {
  Failing broken(kForty, kForty.size() / 2);
  Outcome o = assemble(failing_stream(broken, false), 16);
  EXPECT_TRUE(o.opened && o.open_failed);

  Failing whole(kForty);
  o = assemble(failing_stream(whole, false), 16);
  ASSERT_TRUE(o.opened && !o.open_failed);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.image, std::string(40, '\x90') + "\xF9");
  EXPECT_EQ(whole.served, kForty.size()) << "the stream must be read once";
}

}  // namespace
