// The state of one assembly run and every function that reads or writes it.
//
// KORVEN reads one source up to three times. Every pass runs the same statement loop over the same
// tokens and counts addresses the same way; pass 1 enters labels, pass 2 is the only pass that
// reports. The last pass writes the image; when the output can be taken back, pass 2 writes it
// too, and passes 2 and 3 leave out what would only repeat an earlier pass (driver/parse.cpp).
// Everything a run remembers from statement to statement and from pass to pass lives in one
// Assembler object, so a new object is a new run: the tests and the fuzzer make one for each
// source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "driver/replay.h"
#include "driver/source.h"
#include "symbols/label_table.h"

namespace korven {

// The first line every run prints.
inline constexpr const char kBanner[] = "KORVEN v0.17 BETA 2\n";

// The first eight bytes of a word as one number, the first byte lowest: how the scanner hands a
// token's word over (Token::word).
constexpr uint64_t word_of(std::string_view s) {
  uint64_t w = 0;
  for (size_t k = 0; k < s.size() && k < 8; ++k) w |= uint64_t(uint8_t(s[k])) << (8 * k);
  return w;
}

// A token as the scanner delivers it: any bytes, zero bytes included, of any length. It keeps its
// memory from token to token, so reading a token allocates nothing once it has grown.
class Token {
 public:
  static constexpr size_t kLeast = 256;  // bytes a buffer holds at least: see fresh()
  Token() { bytes_.resize(kLeast); }
  const char* data() const { return bytes_.data(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t k) const { return bytes_[k]; }
  char front() const { return bytes_[0]; }
  char back() const { return bytes_[size_ - 1]; }
  operator std::string_view() const { return std::string_view(bytes_.data(), size_); }
  friend bool operator==(const Token& t, std::string_view s) { return std::string_view(t) == s; }
  // The first eight bytes as one number, the bytes after the token zero, as the scanner set it:
  // the statement loop compares mnemonics whole this way.
  uint64_t word() const { return word_; }
  // The token is the word w, of at most eight bytes.
  bool is(std::string_view w) const { return size_ == w.size() && word_ == word_of(w); }

  void clear() { size_ = 0; }
  // The token is the n bytes just written at fresh().
  void set_size(size_t n) { size_ = n; }
  // Room for n more bytes at the end, which may be written before grow() takes them in.
  char* room(size_t n) {
    if (size_ + n > bytes_.size()) bytes_.resize((size_ + n) * 2);
    return bytes_.data() + size_;
  }
  // The first byte of a token just cleared: sixteen bytes may be written there at once.
  char* fresh() { return bytes_.data(); }
  void grow(size_t n) { size_ += n; }
  // Room for n more bytes at the end; the token grows by n.
  char* extend(size_t n) {
    char* at = room(n);
    size_ += n;
    return at;
  }
  void push_back(char c) { *extend(1) = c; }
  // The scanner sets the word once the token is complete: from a register, or from the bytes.
  void set_word(uint64_t w) { word_ = w; }
  void set_word() {
    uint64_t w = 0;
    std::memcpy(&w, bytes_.data(), size_ < 8 ? size_ : 8);
    word_ = w;
  }

 private:
  std::vector<char> bytes_;
  size_t size_ = 0;
  uint64_t word_ = 0;
};

// The output image. Bytes are collected in a large block and written in one go; a failed write
// is remembered so the run can report it instead of claiming success.
class Sink {
 public:
  // A null stream keeps nothing, but can be taken back like a regular file: a companion that
  // wants no image still lets pass 2 stand in for pass 3.
  void open(std::FILE* file);
  // A companion that shows the image's bytes sees each block just before it is written.
  void watch(BlockWatcher* watcher) { watcher_ = watcher; }
  // The bytes taken but not yet written, which begin at flushed() in the image.
  const uint8_t* held() const { return block_; }
  uint64_t flushed() const { return flushed_; }
  // Bytes taken so far, written or still in the block (since the start, or since restart or
  // rewind).
  uint64_t count() const { return flushed_ + used_; }
  // The length of the image: the bytes written again from the start after rewind() leave those
  // after them in place.
  uint64_t size() const { return count() > high_ ? count() : high_; }
  // The output is a regular file that can be emptied and written again from its start.
  bool rewindable() const { return rewindable_; }
  // Drops everything written so far, to write the image again; false (and failed) when the
  // output cannot be emptied.
  bool restart();
  // Writes again from the start, over what is there; cut() then drops what lies after the bytes
  // written since. False (and failed) when the output cannot be taken back.
  bool rewind();
  bool cut();
  void put(uint8_t byte) {
    block_[used_++] = byte;
    if (used_ == sizeof block_) flush();
  }
  void zeros(uint32_t count);
  // The next n bytes stay in the block, where take_back() can drop them again.
  void keep_whole(size_t n) {
    if (sizeof block_ - used_ <= n) flush();
  }
  void take_back(size_t n) { used_ -= n; }
  void put(const uint8_t* bytes, size_t count);
  void flush();
  // Flushes and closes the stream; false if any write or the close failed.
  bool close();
  bool failed() const { return failed_; }
  int error() const { return error_; }  // the errno of the first write that failed

  // ---- The image of pass 1 (driver/output.cpp) ----
  static constexpr uint64_t kScratchLimit = uint64_t(64) << 20;
  // Pass 1 writes its image to a scratch file, which pass 2 copies to the output where it leaves
  // statements out. False when there is no scratch file.
  bool divert(std::FILE* scratch);
  // The bytes go to the output again, which is still empty; the scratch file is kept. False when
  // the scratch file did not take every byte.
  bool restore();
  // Appends the bytes that pass 1 wrote between `from` and `to`.
  void copy(uint64_t from, uint64_t to);
  void drop_scratch();

 private:
  std::FILE* file_ = nullptr;
  BlockWatcher* watcher_ = nullptr;
  int error_ = 0;
  uint8_t block_[1 << 16];
  size_t used_ = 0;
  uint64_t flushed_ = 0;
  uint64_t high_ = 0;  // the end of what rewind() left in place
  bool failed_ = false;
  bool rewindable_ = false;

  // ---- The image of pass 1 ----
  std::FILE* scratch_ = nullptr;  // pass 1's image
  std::FILE* output_ = nullptr;   // the output, while the bytes go to the scratch file
  // Bytes of the scratch file read ahead of the copying, a block's worth of room: only the bytes
  // read are ever looked at, so the room is not cleared first.
  std::unique_ptr<uint8_t[]> ahead_;
  size_t ahead_size_ = 0;  // the bytes read
  uint64_t ahead_at_ = 0;  // where they lie in the file
};

struct Assembler;

// What a companion (a listing, a symbol map, warnings about the pitfalls) sees of a run. The core
// calls these hooks as it goes, in every pass, and tells each call the pass and the line it
// concerns; the label table is read through a LabelView. korven itself sets no observer, so each
// hook costs it one test of a null pointer. Hooks must not change the run: they only watch.
struct Observer {
  virtual ~Observer() = default;

  // Where in the run a call stands.
  struct At {
    uint8_t pass;     // 1 to 3
    uint64_t line;    // the scanner's line: the one a diagnostic prints
    uint64_t offset;  // where the last token read begins in the source, in bytes
  };
  // Where a statement begins.
  struct Start {
    uint8_t pass;
    bool writes;       // this pass writes the image (pass 3, or pass 2 standing in for it)
    int16_t mnemonic;  // the index of the first token in the mnemonic table, or -1
    uint64_t line;     // the line of the first token (a token ended by a line feed has counted it)
    uint64_t offset;   // where the first token begins in the source
    uint16_t address;
    uint64_t
        image;  // image bytes written before it, so a statement's bytes run up to the next one's
  };

  // A statement begins with its first token `first`.
  virtual void statement(const Token& /*first*/, const Start& /*at*/) {}
  // A numbered diagnostic, as it is printed (pass 2), for the statement begun last; `at.offset` is
  // where the token it concerns (the last one read) begins.
  virtual void diagnostic(const At& /*at*/, bool /*error*/, uint8_t /*number*/,
                          const char* /*message*/) {}
  // A code label (`variable` false) or a DB or DW variable is defined at `address`. `entry` is its
  // label table entry where the core looked it up (LabelTable::kMissing when the table holds no
  // more names), and kNotLookedUp where it did not.
  static constexpr uint32_t kNotLookedUp = UINT32_MAX - 1;
  virtual void defined(const At& /*at*/, std::string_view /*name*/, uint16_t /*address*/,
                       bool /*variable*/, uint32_t /*entry*/) {}
  // DUP reserved `bytes` zero bytes for the statement begun last.
  virtual void reserved(const At& /*at*/, uint32_t /*bytes*/) {}

  enum class Seen : uint8_t {
    kSkipped,        // the statement's first token is no mnemonic, label or directive
    kLiteral,        // a number as it is written, before it is converted
    kMissingName,    // a name operand, or a name in brackets, that the label table does not hold
    kValueWord,      // a DB or DW value that is neither number nor string: its first byte is used
    kQuotedComment,  // a ";" inside quoted text dropped the rest of the line `at.line` holds
    kUnclosedQuote,  // the source ended inside quoted text that began on `token_line`
  };
  // `token_line` is the line the last token began on.
  virtual void saw(const At& /*at*/, Seen /*what*/, std::string_view /*text*/,
                   uint64_t /*token_line*/) {}

  // A pass begins; `writes`: it writes the image. `may_stop`: pass 3 may stop once it stands
  // where pass 2 stood (driver/parse.cpp), and its image is then pass 2's from there on.
  virtual void pass_begins(uint8_t /*pass*/, bool /*writes*/, bool /*may_stop*/) {}
  // Asked when pass 3 is about to start (`done` 0) and when it would stop after `done` statements
  // that left it where pass 2 stood: true when the companion needs the rest of pass 3 as well,
  // because something it saw in pass 2 is not what pass 3 shows. The image is the same either way.
  virtual bool wants_last_pass(size_t /*done*/) { return false; }
  // Asked before pass 1 (`seen` false) and after it (`seen` true): true when the companion can
  // take pass 1's view of the statements that pass 2 leaves out, as it takes pass 2's where pass 3
  // is left out (driver/replay.cpp). Pass 2 then calls the hooks only for the statements it runs.
  virtual bool may_leave_out(bool /*seen*/) { return false; }
  // The run is over. `ended`: the source ended inside a statement, in pass 1, so no further pass
  // ran and the image is empty. `skipped`: pass 3 stopped early, or was left out, and the rest of
  // the image is pass 2's.
  struct End {
    uint8_t pass;
    uint64_t line;
    bool ended, skipped;
    uint64_t errors, warnings;
    uint16_t org;
    uint64_t image;  // bytes in the image
  };
  virtual void finished(const End& /*end*/) {}
};

// Everything a run carries from one statement to the next and from one pass into the next, apart
// from the label table: the location counter, the scanner's flag, the operand descriptor with its
// saved copy, and the encoders' working values. Pass 3 is left out when it would start from the
// state pass 2 started from (driver/parse.cpp), and this struct is what is compared, so a value
// that a statement leaves for a later one belongs here, or the comparison would miss it.
struct RunState {
  // ---- Location and pass counters (driver/) ----
  uint16_t org = 0x100;  // origin of the image; changed only by ORG
  uint16_t address = 0;  // location counter, wraps at 0x10000
  // The counters are wider than the 16 and 32 bits a run of ordinary size needs, so that the
  // summary never prints a wrapped or negative figure.
  uint64_t line = 1;         // 1 plus the line feeds read so far in this pass
  uint64_t emitted = 0;      // bytes emitted in this pass since it started or since the last ORG
  uint32_t definitions = 0;  // definitions (code labels, named DB and DW) met so far in this pass

  // ---- Scanner (scan/) ----
  uint8_t upper = 0;        // set: the next token keeps its case
  uint64_t token_line = 1;  // the line the last token began on

  // ---- Operand descriptor (scan/): the operand just read ----
  uint8_t regs = 0;   // 0 none, 2 word register, 8 byte register (or a name that looks like one)
  uint16_t r = 0;     // register number, 13 for a name; first address register inside brackets
  uint16_t r2 = 0;    // second address register inside brackets
  int8_t n = 0;       // rm code of a register pair inside brackets
  uint16_t num = 0;   // value, displacement or resolved address
  uint32_t lnum = 0;  // a literal read after one FAR; cleared only by a far transfer
  uint8_t nflag = 0;  // the operand has a value
  uint8_t addressing = 0;  // the operand is in brackets
  uint8_t aregs = 0;       // address registers inside the brackets
  uint8_t align = 0;       // size state of BYTE, WORD and PTR
  uint8_t FAR = 0;         // FAR keywords since the statement began or the last NEAR
  // Marks of this assembler's own, reset where aregs is:
  uint8_t forward = 0;  // a name in the brackets is defined further down: use a 16-bit displacement
  uint8_t badpair = 0;  // two address registers with no rm code: the statement writes nothing
  bool named = false;   // this very operand was read as a name

  // The first operand of a two-operand statement, saved while the second is read.
  uint8_t regs2 = 0;
  uint16_t r1 = 0, r3 = 0;
  int8_t n2 = 0;
  uint16_t num2 = 0;
  uint8_t addressing2 = 0, nflag2 = 0, aregs2 = 0;
  uint8_t forward2 = 0, badpair2 = 0;
  bool named2 = false;

  // ---- Encoders (encode/) ----
  uint8_t opcode = 0;  // working opcode; never reset between statements
  uint16_t i = 0;      // working index; the reg field of a one-operand ModRM byte
  uint16_t i2 = 0;     // mnemonic index of the statement being encoded

  bool operator==(const RunState&) const = default;
};

struct Assembler : RunState {
  // ---- Files, passes and counters (driver/) ----
  std::FILE* console = stdout;      // banner, start-up failures, summary
  std::FILE* diagnostics = stderr;  // the error: and warning: lines
  Source in;
  Sink out;
  std::time_t t = 0;         // when the run started
  uint8_t debug = 0;         // 1 after /d
  uint8_t pass = 1;          // 1 to 3
  uint64_t numerrors = 0;    // counted in pass 2 only
  uint64_t numwarnings = 0;  // counted in pass 2 only
  bool ended = false;        // the source ended inside a statement: no further pass runs
  bool incomplete = false;   // the passes stopped on a read or memory failure: no image to keep
  // A companion watching the run; korven has none. It may ask for the whole of pass 3.
  Observer* observer = nullptr;
  Observer::At now() const { return {pass, line, token_offset}; }
  // The label table as a companion reads it.
  LabelView label_view() const { return LabelView(labels); }

  // ---- Leaving out the last pass (driver/parse.cpp) ----
  // Set: pass 3 always runs, as if the output could not be rewound (the tests compare both ways).
  bool all_passes = false;
  // Pass 2 writes the image too, on the chance that pass 3 would write the same bytes.
  bool writing = false;
  // Something in pass 2 went a way that pass 3 would not: pass 3 must run.
  bool diverged = false;
  // The image is pass 2's: pass 3 was left out, or stopped once it had caught up with pass 2.
  bool skipped = false;
  // Where pass 2 stood at the first statements it ran, and how far pass 3 has compared them.
  struct Mark {
    RunState state;
    uint64_t source, image;  // bytes read and written
    uint64_t statement;      // the statement about to begin
    bool operator==(const Mark&) const = default;
  };
  static constexpr size_t kMarks = 256;
  std::vector<Mark> marks;
  size_t next_mark = 0;    // the mark pass 3 compares itself with next
  uint64_t compared = 0;   // the statements pass 3 ran before it caught up with pass 2
  uint64_t statement = 0;  // the statements begun so far in this pass
  bool marking = false;
  RunState pass_2_end;

  // ---- Reading the source once (driver/replay.cpp) ----
  // Pass 1 notes where pass 2 may go another way than it went, and pass 2 runs only the statements
  // noted, from where they lie in the source; driver/parse.cpp says why that is enough.
  // Where num and num2 got what they hold since the last place pass 1 noted: they still hold what
  // num2 or num held there, or a statement set them since.
  enum class From : uint8_t { kNum2, kNum, kSet };
  From num_from = From::kNum;
  From num2_from = From::kNum2;
  bool noted = false;              // pass 2 runs the statement being read again
  bool patchable = false;          // pass 1: the statement is a jump or call to a name further down
  bool recording = false;          // pass 1 notes, and writes the image
  bool replaying = false;          // pass 2 leaves out what pass 1 did not note
  bool moved = false;              // pass 2 moved a variable: from here on it leaves nothing out
  bool left_out = false;           // pass 2 left out statements
  uint64_t pass_2_statements = 0;  // the statements pass 2 ran or wrote from a name (patch)
  uint64_t pass_2_patched = 0;     // of those, the ones it wrote from a name
  // Where a pass stood at the start of a statement: its state, and the bytes read and written.
  struct Place {
    RunState state;
    uint64_t source = 0, image = 0;
    uint64_t statement = 0;  // the statements begun before
  };
  // A statement that pass 2 runs again (`after`: where pass 1 stood after it), or only a place
  // where pass 2 may find itself where pass 1 stood.
  // A jump or call to a name further down, whose name pass 2 may look up and encode in place of
  // running the statement again (driver/replay.cpp): names up to this long.
  static constexpr size_t kPatchName = 32;
  struct Note {
    Place before, after;
    From num_from = From::kNum, num2_from = From::kNum2;  // of before.state's num and num2
    bool rerun = false;
    // A patch: the statement's mnemonic and the name it jumps to or calls (name_size 0: none).
    uint8_t mnemonic = 0;
    uint8_t name_size = 0;
    char name[kPatchName] = {};
  };
  struct Replay {
    enum class Mode : uint8_t {
      kRun,    // every statement runs; the next note may find pass 2 in step with pass 1
      kRerun,  // the statement `current` runs again
      kLeave,  // in step with pass 1: statements are left out up to the next to run again
      kAll,    // every statement runs to the end of the pass
    };
    NoteLog notes;
    Place written;               // the last place written to the notes, or read from them
    Note note;                   // pass 1: the statement being read; pass 2: the next note
    Place current;               // pass 2: where pass 1 stood after the statement running again
    Note end;                    // where pass 1 ended (`before`)
    uint16_t num = 0, num2 = 0;  // pass 2's num and num2 where it last was in step with pass 1
    Mode mode = Mode::kRun;
    uint64_t meeting = 0;  // pass 1: the next statement at which pass 2 may meet it
    bool next = false;     // pass 2: `note` holds the next note
    // Pass 2: the last statement patched since pass 2 last took up a place, with num and num2 as
    // pass 2 had them there, and its bytes, the last the image took (0: none).
    Place patched;
    uint16_t patched_num = 0, patched_num2 = 0;
    uint8_t patched_bytes = 0;
    bool patching = false;
  } replay;
  void note_statement();  // pass 1, at the start of every statement and at the end
  void end_notes();       // the end of pass 1: whether pass 2 leaves out statements
  void begin_replay();
  void meet();  // pass 2, at the start of every statement
  bool in_step(const Place& place) const;
  uint16_t value_from(From from, uint16_t pass_1_value) const;
  void go_to(const Note& note);
  void resume(const Place& place, uint16_t num_there, uint16_t num2_there);
  // Pass 2: encodes a jump or call noted with its name. Out of line, so that the statement loop,
  // which runs it rarely, keeps its size.
  [[gnu::noinline]] bool patch(const Note& note);
  void place_here(Place& place) const;
  void keep(const Note& note);  // pass 1: writes a note
  bool next_note();             // pass 2: reads the next note into replay.note

  // ---- Token buffers (scan/) ----
  // The classes of 64 bytes of source, one bit a byte, kept for the tokens that lie in them. They
  // follow from the source's bytes alone: a cache, not state of the run. The bytes lie at
  // in.kept() in memory, which is null once they have left it.
  struct Chunk {
    static constexpr uint64_t kAhead = 48;  // whitespace that reaches this far classifies anew
    // Bytes in memory from the first: the 64 classified, and the rest of a load of sixteen bytes
    // at a token that starts in the last of them.
    static constexpr ptrdiff_t kInMemory = 80;
    static constexpr uint64_t kLast = uint64_t(1) << 63;
    uint64_t at = UINT64_MAX;  // where the bytes lie in the source
    // Bytes that may start a token: neither whitespace nor a comma. The last byte is always one,
    // so that the first of them after any place is found without a test for none.
    uint64_t starts = kLast;
    // Bytes that end a run of token bytes: whitespace, commas, ";" and the double quote; and
    // the last byte, so that a run always ends in these bytes.
    uint64_t ends = kLast;
    uint64_t feeds = 0;  // line feeds
    // A Chunk{} holds no token: its only start is the last byte, which is also an end.
  } chunk;
  Token str1, str2;  // zero bytes are ordinary token characters; tokens have no length cap
  // Where the last token began in the source, for a companion to point at; nothing reads it.
  uint64_t token_offset = 0;

  // ---- Label table (symbols/) ----
  LabelTable labels;

  // ---- driver/run.cpp ----
  int main(int argc, char* argv[]);  // the whole program: arguments, files, passes, summary
  // Runs the passes over `in` into `out`, then prints the summary and size lines. Returns the
  // exit code. The caller has opened the streams and set `t`. A source that cannot be read to its
  // end (exit code 1) or memory that runs out (exit code 2) stops the passes: the message is
  // printed in place of the summary and `incomplete` is set.
  int assemble();
  // ---- driver/output.cpp, the others inline below ----
  // Every byte an instruction or a DB/DW value emits comes through here, from many places: one
  // small function that each calls rather than a copy in each.
  [[gnu::noinline]] void Fputc(uint16_t value);
  void emit_zeros(uint32_t count);
  void emit_bytes(const char* bytes, size_t count);
  // ---- driver/diagnostics.cpp ----
  void err(uint8_t number);
  void warning(uint8_t number);
  // ---- driver/parse.cpp ----
  void parse();
  void next_pass();
  bool mark();  // true when pass 3 has caught up with pass 2
  // The reset before every statement.
  void clear_statement() { clear(*this); }
  static void clear(RunState& s) {
    s.nflag = s.regs = s.FAR = s.align = s.addressing = s.addressing2 = s.regs2 = s.nflag2 =
        s.aregs = s.aregs2 = 0;
    s.forward = s.forward2 = s.badpair = s.badpair2 = 0;
    s.named = s.named2 = false;
  }
  // ---- scan/scanner.cpp ----
  bool iswhite(uint8_t c);
  int scanstr(Token& buf);
  bool take_token(Token& buf, bool fold);
  // Kept out of line, so that the usual token's path stays short (scanner.cpp).
  [[gnu::noinline]] int scan_more(Token& buf, bool fold);
  [[gnu::noinline]] int scan_between(Token& buf, bool fold);
  [[gnu::noinline]] int scan_bytes(Token& buf, bool fold);  // the byte loops
  [[gnu::always_inline]] void classify(const uint8_t* p, uint64_t offset);
  [[gnu::cold, gnu::noinline]] void seen_in_quotes(Observer::Seen what, const Token& buf);
  // ---- scan/operand.cpp ----
  // Reads one operand, with the size and distance keywords before it, into the operand
  // descriptor: 0, 1 when it was rejected and reported, 14 when the source ended first.
  int chkstr(Token& buf);
  // Both operands of a two-operand statement in one call: the first into str2, kept by
  // keep_first_operand, and the second into str1. 14 when the source ended, 1 when either was
  // rejected, 0 otherwise.
  int read_operands();
  inline int read_operand(Token& buf);  // chkstr's body, compiled into both
  // A size or distance keyword, or a name: kKeyword when the operand follows in the next token.
  // Kept out of line, so that a register or a literal takes a short path through chkstr.
  static constexpr int kKeyword = -1;
  [[gnu::noinline]] int read_word(const Token& buf);
  // ---- scan/memory_operand.cpp ----
  int read_memory(const Token& buf);  // a token that begins with "["
  void strprocess(const Token& buf);
  // ---- encode/ ----
  void two_operand(uint16_t index);  // two_operand.cpp
  void keep_first_operand();         // two_operand.cpp: while the second is read
  void general_registers(int p);     // two_operand.cpp
  void general_memory(int p);        // memory_forms.cpp
  bool segment_moves();              // segment_moves.cpp: true when it ended the statement
  void shifts(int q);                // shifts.cpp
  void ports_and_addresses();        // ports.cpp: IN, OUT, LEA, LDS, LES
  // A memory operand as an encoder writes it, taken from the live or the saved fields.
  struct Memory {
    uint8_t aregs;
    uint16_t r;  // the address register when there is one
    int8_t n;    // the rm code of a register pair
    uint8_t nflag;
    uint16_t num;
    uint8_t forward;
    bool empty() const { return aregs == 0 && nflag == 0; }  // no register, no displacement
  };
  Memory live_memory() const { return {aregs, r, n, nflag, num, forward}; }
  Memory saved_memory() const { return {aregs2, r3, n2, nflag2, num2, forward2}; }
  void memory_bytes(uint8_t reg, const Memory& m);  // memory_forms.cpp: ModRM and displacement
  void one_operand(uint16_t index);                 // one_operand.cpp
  void memory_forms();                              // one_operand.cpp
  void value_forms();                               // jumps.cpp
  void short_jump(uint8_t op);                      // jumps.cpp
  void register_forms();                            // register_forms.cpp
  // ---- symbols/ ----
  void label_definition();  // labels.cpp
  void define_variable();   // labels.cpp
  // Resolves a name operand: its address, or after error 6 the value 0. False in pass 2 when the
  // name is missing, which drops the statement.
  bool resolve(std::string_view name, uint16_t& value);
  void data(bool word);  // directives.cpp: DB and DW
  void origin();         // directives.cpp: ORG
};

// A block of zero bytes (DUP), counted and written as that many calls of Fputc would.
inline void Assembler::emit_zeros(uint32_t count) {
  if (writing) out.zeros(count);
  address = uint16_t(address + count);
  emitted += count;
}

// The bytes of a string, counted and written as that many calls of Fputc would.
inline void Assembler::emit_bytes(const char* bytes, size_t count) {
  if (writing) out.put(reinterpret_cast<const uint8_t*>(bytes), count);
  address = uint16_t(address + count);
  emitted += count;
}

// The literal converter: hexadecimal, the first character skipped, only the last eight count.
uint32_t str_to_long(std::string_view literal);

}  // namespace korven
