// The listing and the symbol map as text. The listing is written line by line while the pass that
// writes the image runs: a line is written once a statement begins on a later one, with the bytes
// of the statements that begin on it and the diagnostics that belong to it. Its text and bytes are
// read from the source's and the image's blocks; only what the lines not yet written need is kept
// when a block leaves memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "assembler.h"
#include "listing/listing.h"

namespace korven {

class ListingWriter {
 public:
  ListingWriter(TextOut& out, const Source& source, const Sink& image);

  BlockWatcher* source_watcher() { return &source_watcher_; }
  BlockWatcher* image_watcher() { return &image_watcher_; }

  // The pass whose statements are listed: 0 before one that writes the image has begun.
  uint8_t pass() const { return pass_; }
  // A pass begins. One that writes the image is listed. When pass 2 was listed already, pass 3 is
  // followed in the shadow: its statements are noted and compared with pass 2's, and it takes over
  // the listing only when told to (it may stop where it stands as pass 2 stood).
  void pass_begins(uint8_t pass, bool writes);
  bool shadowing() const { return shadowing_; }
  // Pass 3 in the shadow showed a byte that pass 2 did not: its own statements must be listed.
  bool diverged() const { return diverged_; }
  // Pass 3 would stop here: false (and diverged) when the bytes of its last statement are not
  // pass 2's.
  bool same_at_stop();
  // Pass 3 takes over: the listing starts again, the diagnostics are given again (add), and
  // replay() then lists the statements pass 3 has run so far.
  void take_over();
  void replay();
  // A statement of the listed pass begins on `line`, at `address` and `image` bytes into the image.
  void statement(uint64_t line, uint16_t address, uint64_t image);
  // DUP reserved `bytes` zero bytes for the statement begun last.
  void reserved(uint32_t bytes);
  // A diagnostic listed after its line; those of one line keep the order they are given in, the
  // moved-label warnings (`last`) after the others.
  void add(uint64_t line, bool error, const std::string& message, bool last = false);
  // A diagnostic came for a line already written: the listing is not right.
  bool late() const { return late_; }
  // Writes the lines not written yet and the closing line; `image_bytes` is the image's length.
  // When no pass was listed, the lines are read from the source again first.
  void finish(Source& source, uint64_t errors, uint64_t warnings, uint64_t image_bytes);
  uint64_t lines() const { return next_line_ - 1; }

 private:
  struct Placed {
    uint64_t line;
    uint64_t image;
    uint16_t address;
    uint32_t reserved;
  };
  struct Waiting {
    uint64_t line;
    bool error, last;
    std::string message;
  };
  struct Watcher : BlockWatcher {
    ListingWriter* writer;
    bool image;
    Watcher(ListingWriter* w, bool i) : writer(w), image(i) {}
    void leaving(const uint8_t* from, const uint8_t* to, uint64_t at) override {
      image ? writer->image_leaving(from, to, at) : writer->source_leaving(from, to, at);
    }
  };

  void source_leaving(const uint8_t* from, const uint8_t* to, uint64_t at);
  void image_leaving(const uint8_t* from, const uint8_t* to, uint64_t at);
  void reset();
  // Writes the lines before `line`; the statements on them end where `image_end` is.
  void write_until(uint64_t line, uint64_t image_end, bool at_end);
  // The next line's text, without its line end; false when its line feed is not in memory yet
  // (at the end of the source: when no byte is left).
  [[gnu::always_inline]] inline bool next_text(std::string_view& text, bool at_end);
  // The same where the line is not whole in the block.
  [[gnu::noinline]] bool next_text_slow(std::string_view& text, bool at_end);
  // The line whose statements are [first, last) of those up to `stop`; write_runs where they are
  // more than one, or reserve bytes, or take more than a row.
  [[gnu::always_inline]] inline void write_line(std::string_view text, const Placed* first,
                                                const Placed* last, const Placed* stop,
                                                uint64_t image_end);
  [[gnu::noinline]] void write_runs(std::string_view text, const Placed* first, const Placed* last,
                                    const Placed* stop, uint64_t image_end);
  [[gnu::always_inline]] inline void row(int32_t address, uint64_t from, uint64_t to, bool more,
                                         std::string_view text);
  void reserved_row(uint16_t address, uint32_t bytes, std::string_view text);
  void start_row(std::string_view text, char* p, char* row_start);
  void diagnostics_until(uint64_t line);
  [[gnu::noinline]] uint8_t byte(uint64_t at) const;
  // The block of source in memory, when it belongs to the listed pass.
  bool block(const uint8_t*& begin, const uint8_t*& end, uint64_t& at) const;
  [[gnu::noinline]] void drop_kept(uint64_t image_end);
  void keep_head(uint64_t image);  // pass 2's bytes up to `image`, for pass 3 to compare with
  bool same_bytes(uint64_t from, uint64_t to) const;

  TextOut& out_;
  const Source& source_;
  const Sink& image_;
  Watcher source_watcher_{this, false}, image_watcher_{this, true};
  uint8_t pass_ = 0;
  bool shadowing_ = false;  // pass 3 has begun over a listing of pass 2
  bool diverged_ = false;
  bool no_block_ = false;  // the lines are read again after the run: the kept bytes hold them
  bool late_ = false;
  uint64_t next_line_ = 1;  // the first line not written
  char number_[24];         // its number as a row begins with it: right-aligned in six columns,
                            // blanks after it
  size_t number_size_ = 0;
  void set_number();
  void next_number();
  uint64_t text_at_ = 0;  // where it begins in the source
  // Source bytes from kept_at_ on, kept from blocks that left memory; for pass 3 while it may
  // still be left out, in next_kept_.
  std::string kept_, next_kept_;
  uint64_t kept_at_ = 0;
  std::string joined_;  // a line that runs from the kept bytes into the block
  // Image bytes from bytes_at_ on, kept likewise.
  std::vector<uint8_t> bytes_;
  uint64_t bytes_at_ = 0;
  std::vector<Placed> placed_;  // the statements on lines not written yet
  // Pass 2's first statements and their bytes, and pass 3's in the shadow.
  static constexpr size_t kHead = Assembler::kMarks;
  size_t head_statements_ = 0;
  uint64_t head_image_ = 0;  // how far the bytes are kept
  std::vector<uint8_t> head_bytes_;
  std::vector<Placed> shadow_;
  std::vector<uint8_t> shadow_bytes_;
  std::vector<Waiting> waiting_;  // diagnostics not written yet, by line
  size_t waiting_head_ = 0;
};

template <typename T>
class Chunked;

// The symbol map: every name of the label table with its address and kind, by address and by
// name. `kinds` holds a byte for every entry, kVariableKind set where the name is a DB or DW
// variable; the map writes its own notes in the other bits.
inline constexpr uint8_t kVariableKind = 1;
void write_map(TextOut& out, std::string_view source_name, const LabelView& labels,
               Chunked<uint8_t>& kinds, uint16_t origin, uint64_t image_bytes);

// Decimal and hexadecimal figures, written at p; each returns the end.
char* decimal(char* p, uint64_t n);
char* hex4(char* p, uint16_t n);
char* hex2(char* p, uint8_t n);

}  // namespace korven
