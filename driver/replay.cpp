// Reading the source once: pass 1 notes the statements that pass 2 may see another way, and pass 2
// runs only those. driver/parse.cpp says why that gives what a whole pass 2 gives.
#include "driver/replay.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "assembler.h"
#include "driver/mnemonics.h"
#include "encode/one_operand.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korven {

bool NoteLog::fail() {
  failed_ = true;
  return false;
}

bool NoteLog::write(const void* bytes, size_t size, uint64_t limit) {
  if (failed_) return false;
  if (size_ + size > limit) return fail();
  if (block_.empty()) block_.resize(kBlockSize);
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  size_ += size;
  while (size) {
    if (used_ == block_.size()) {
      if (!file_ && !(file_ = scratch_file())) return fail();
      if (std::fwrite(block_.data(), 1, used_, file_) != used_) return fail();
      used_ = 0;
    }
    const size_t take = size < block_.size() - used_ ? size : block_.size() - used_;
    std::memcpy(block_.data() + used_, from, take);
    used_ += take;
    from += take;
    size -= take;
  }
  return true;
}

bool NoteLog::start_reading() {
  if (failed_) return false;
  taken_ = 0;
  at_ = 0;
  if (file_) {
    if (std::fwrite(block_.data(), 1, used_, file_) != used_ || std::fflush(file_) != 0 ||
        std::fseek(file_, 0, SEEK_SET) != 0) {
      return fail();
    }
    used_ = 0;
  }
  return true;
}

bool NoteLog::refill() {
  used_ = file_ ? std::fread(block_.data(), 1, block_.size(), file_) : 0;
  at_ = 0;
  return used_ != 0 || fail();
}

bool NoteLog::read_on(void* bytes, size_t size) {
  if (failed_ || taken_ + size > size_) return false;
  uint8_t* to = static_cast<uint8_t*>(bytes);
  taken_ += size;
  while (size) {
    if (at_ == used_ && !refill()) return false;
    const size_t take = size < used_ - at_ ? size : used_ - at_;
    std::memcpy(to, block_.data() + at_, take);
    at_ += take;
    to += take;
    size -= take;
  }
  return true;
}

void NoteLog::clear() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::vector<uint8_t>().swap(block_);
  used_ = at_ = 0;
  size_ = taken_ = 0;
  failed_ = false;
}

namespace {

// The first statements, where pass 2 starts from what pass 1 left at the end of the source rather
// than from what pass 1 started with, and every 1024th: places where pass 2 may find itself in
// step with pass 1 again while it runs every statement. Statement 0 and the powers of two up to
// 1024, then its multiples: the meeting place after `statement`, which is one.
uint64_t next_meeting(uint64_t statement) {
  return statement == 0 ? 1 : statement < 1024 ? 2 * statement : statement + 1024;
}

// A place is written as the 16-bit words in which it differs from the place written before: a
// mask of them, then each. From one statement noted to the next only the counters and a few
// operand fields change, so a note takes a few dozen bytes.
constexpr size_t kWords = sizeof(Assembler::Place) / 2;
static_assert(sizeof(Assembler::Place) % 16 == 0 && kWords <= 64);
constexpr size_t kMostBytes = 8 + sizeof(Assembler::Place);

size_t encode(uint8_t* out, const Assembler::Place& place, const Assembler::Place& before) {
  const uint8_t* now = reinterpret_cast<const uint8_t*>(&place);
  const uint8_t* then = reinterpret_cast<const uint8_t*>(&before);
  uint64_t mask = 0;
  uint8_t* at = out + 8;
  size_t k = 0;
#ifdef __SSE2__
  // Sixteen words at a time: the compares of two blocks of eight, packed into one byte a word.
  for (; k < kWords; k += 16) {
    const auto same = [&](size_t w) {
      if (w >= kWords) return _mm_set1_epi16(-1);
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(now + 2 * w));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(then + 2 * w));
      return _mm_cmpeq_epi16(a, b);
    };
    uint32_t d = ~uint32_t(_mm_movemask_epi8(_mm_packs_epi16(same(k), same(k + 8)))) & 0xFFFF;
    mask |= uint64_t(d) << k;
    for (; d; d &= d - 1) {
      std::memcpy(at, now + 2 * (k + size_t(__builtin_ctz(d))), 2);
      at += 2;
    }
  }
#else
  for (; k < kWords; ++k) {
    if (std::memcmp(now + 2 * k, then + 2 * k, 2) == 0) continue;
    mask |= uint64_t(1) << k;
    std::memcpy(at, now + 2 * k, 2);
    at += 2;
  }
#endif
  std::memcpy(out, &mask, 8);
  return size_t(at - out);
}

bool decode(NoteLog& notes, Assembler::Place& place, const Assembler::Place& before) {
  uint64_t mask;
  if (!notes.read(&mask, 8) || (kWords < 64 && mask >> kWords) != 0) return false;
  uint8_t changed[2 * kWords];
  // The words noted: the bits set in the mask, counted without a branch.
  uint64_t c = mask - ((mask >> 1) & 0x5555555555555555ull);
  c = (c & 0x3333333333333333ull) + ((c >> 2) & 0x3333333333333333ull);
  c = (c + (c >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  const size_t count = size_t((c * 0x0101010101010101ull) >> 56);
  if (!notes.read(changed, 2 * count)) return false;
  if (&place != &before) std::memcpy(static_cast<void*>(&place), &before, sizeof place);
  uint8_t* words = reinterpret_cast<uint8_t*>(&place);
  const uint8_t* from = changed;
  for (uint64_t m = mask; m; m &= m - 1, from += 2)
    std::memcpy(words + 2 * __builtin_ctzll(m), from, 2);
  return true;
}

}  // namespace

void Assembler::keep(const Note& note) {
  Replay& rp = replay;
  uint8_t bytes[1 + 2 * kMostBytes + 2 + kPatchName];
  bytes[0] = uint8_t(note.rerun | uint8_t(note.num_from) << 1 | uint8_t(note.num2_from) << 3 |
                     (note.name_size != 0) << 5);
  // A jump or call to a name further down is written with its mnemonic and the name in place of
  // the place after it, which pass 2 finds by writing it (patch).
  const bool patch = note.name_size != 0;
  size_t size = 1 + encode(bytes + 1, note.before, rp.written);
  if (note.rerun && !patch) size += encode(bytes + size, note.after, note.before);
  if (patch) {
    bytes[size++] = note.mnemonic;
    bytes[size++] = note.name_size;
    std::memcpy(bytes + size, note.name, note.name_size);
    size += note.name_size;
  }
  rp.written = note.rerun && !patch ? note.after : note.before;
  // The notes take no more room than the source read so far, and a megabyte.
  rp.notes.write(bytes, size, in.taken() + (uint64_t(1) << 20));
}

bool Assembler::next_note() {
  Replay& rp = replay;
  Note& note = rp.note;
  uint8_t head;
  if (!rp.notes.read(&head, 1)) return false;
  note.rerun = head & 1;
  note.num_from = From((head >> 1) & 3);
  note.num2_from = From((head >> 3) & 3);
  const bool patch = head >> 5 & 1;
  if (!decode(rp.notes, note.before, rp.written)) return false;
  if (note.rerun && !patch && !decode(rp.notes, note.after, note.before)) return false;
  note.name_size = 0;
  if (patch) {
    if (!note.rerun || !rp.notes.read(&note.mnemonic, 1) || !near_transfer(note.mnemonic) ||
        !rp.notes.read(&note.name_size, 1) || note.name_size == 0 || note.name_size > kPatchName ||
        !rp.notes.read(note.name, note.name_size)) {
      return false;
    }
  }
  rp.written = note.rerun && !patch ? note.after : note.before;
  return true;
}

// The place as it stands. The counters and the scanner's fields at its start, which the last
// statement wrote a moment ago, are copied one by one, each with a load of its own width that the
// processor serves from the store at once; the rest is copied whole, with the bytes between the
// fields, which stay as they are from one statement to the next and so cost nothing in the notes.
void Assembler::place_here(Place& place) const {
  static_assert(offsetof(RunState, org) == 0 && offsetof(RunState, address) == 2 &&
                offsetof(RunState, line) == 8 && offsetof(RunState, emitted) == 16 &&
                offsetof(RunState, definitions) == 24 && offsetof(RunState, upper) == 28 &&
                offsetof(RunState, token_line) == 32);
  // The fence keeps the compiler from joining the loads into one again.
  const auto apart = [](auto& to, const auto& from) {
    to = from;
    std::atomic_signal_fence(std::memory_order_seq_cst);
  };
  apart(place.state.org, org);
  apart(place.state.address, address);
  apart(place.state.line, line);
  apart(place.state.emitted, emitted);
  apart(place.state.definitions, definitions);
  apart(place.state.upper, upper);
  apart(place.state.token_line, token_line);
  constexpr size_t kRest = offsetof(RunState, token_line) + sizeof(uint64_t);
  std::memcpy(reinterpret_cast<char*>(&place.state) + kRest,
              reinterpret_cast<const char*>(static_cast<const RunState*>(this)) + kRest,
              sizeof(RunState) - kRest);
  clear(place.state);  // where the statement begins, as clear_statement() leaves it
  place.source = in.taken();
  place.image = out.count();
  place.statement = statement;
}

void Assembler::note_statement() {
  Replay& rp = replay;
  if (noted) {
    noted = false;
    rp.note.rerun = true;
    // The jump's or call's name, which the statement read last, for pass 2 to look up.
    if (patchable && str2.size() <= kPatchName) {
      rp.note.mnemonic = uint8_t(i2);
      rp.note.name_size = uint8_t(str2.size());
      std::memcpy(rp.note.name, str2.data(), str2.size());
    } else {
      place_here(rp.note.after);
    }
    patchable = false;
    keep(rp.note);
    rp.note.name_size = 0;
    num_from = From::kNum;
    num2_from = From::kNum2;
  }
  place_here(rp.note.before);
  rp.note.num_from = num_from;
  rp.note.num2_from = num2_from;
  if (statement == rp.meeting) {
    rp.meeting = next_meeting(statement);
    rp.note.rerun = false;
    keep(rp.note);
    num_from = rp.note.num_from = From::kNum;
    num2_from = rp.note.num2_from = From::kNum2;
  }
}

void Assembler::end_notes() {
  recording = false;
  replay.end = replay.note;  // noted at the end of the source, as if a statement began there
  const bool image = !writing || out.restore();
  writing = false;
  replaying = image && replay.notes.start_reading() && (!observer || observer->may_leave_out(true));
  if (!replaying) {
    replay.notes.clear();
    out.drop_scratch();
  }
}

void Assembler::begin_replay() {
  Replay& rp = replay;
  rp.mode = Replay::Mode::kRun;
  rp.written = Place{};  // as pass 1 began writing
  rp.next = next_note();
  moved = left_out = false;
}

uint16_t Assembler::value_from(From from, uint16_t pass_1_value) const {
  return from == From::kSet ? pass_1_value : from == From::kNum ? replay.num : replay.num2;
}

// Pass 2 stands where pass 1 stood, but for num and num2, which may hold other values.
bool Assembler::in_step(const Place& place) const {
  if (in.taken() != place.source || out.count() != place.image) return false;
  RunState here = *this;
  here.num = place.state.num;
  here.num2 = place.state.num2;
  return here == place.state;
}

// Pass 2 goes on from where pass 1 stood at a note, with num and num2 as pass 2 has them there.
void Assembler::go_to(const Note& note) {
  resume(note.before, value_from(note.num_from, note.before.state.num),
         value_from(note.num2_from, note.before.state.num2));
}

void Assembler::resume(const Place& place, uint16_t num_there, uint16_t num2_there) {
  if (writing) out.copy(out.count(), place.image);
  if (place.source != in.taken()) {
    left_out = true;
    in.seek(place.source);
    chunk = Chunk{};
  }
  std::memcpy(static_cast<void*>(static_cast<RunState*>(this)), &place.state, sizeof(RunState));
  statement = place.statement;
  num = num_there;
  num2 = num2_there;
  replay.patching = false;
}

// A near call, jump or loop that pass 1 wrote before it knew the name. Pass 2, in step with pass 1
// up to it, would read the same tokens, find the name now and write as many bytes from its
// address: everything after it is where pass 1 had it, but num, which holds the address. So pass
// 2 looks the name up and has the encoder write the bytes, and goes on leaving out statements;
// it reads none of the statement's source. A name pass 2 does not find or a short jump out of
// reach (both reported) make the statement run instead. A companion takes pass 1's view of the
// statement, as of those left out, but follows the statements pass 2 runs while it marks its
// place for pass 3 one by one: there every statement runs.
bool Assembler::patch(const Note& note) {
  if (observer && marking) return false;
  const uint32_t entry = labels.find(std::string_view(note.name, note.name_size));
  if (entry == LabelTable::kMissing) return false;
  Label& label = labels[entry];
  const uint16_t start = note.before.state.address;
  const bool call = note.mnemonic == kCALL;
  if (!call && !short_reach(label.address, uint16_t(start + 2))) return false;
  const uint16_t value1 = value_from(note.num_from, note.before.state.num);
  const uint16_t value2 = value_from(note.num2_from, note.before.state.num2);
  if (marking) {
    // Pass 3 compares itself with pass 2 where the statements pass 2 takes up begin.
    go_to(note);
    mark();
  } else if (writing) {
    out.copy(out.count(), note.before.image);
  }
  // Pass 2's own state is left where it last took up a place; the encoder only counts the bytes
  // in it. They stay in the block, so that a note that cannot be read after them can take them
  // back and run the statement instead.
  out.keep_whole(3);
  i2 = note.mnemonic;
  FAR = 0;
  address = start;
  num = label.address;
  value_forms();
  label.read = true;
  Replay& rp = replay;
  rp.patched = note.before;
  rp.patched_num = value1;
  rp.patched_num2 = value2;
  rp.patched_bytes = writing ? (call ? 3 : 2) : 0;
  rp.patching = true;
  rp.num = label.address;
  rp.num2 = value2;
  ++pass_2_statements;  // as if it had run
  ++pass_2_patched;
  return true;
}

void Assembler::meet() {
  using Mode = Replay::Mode;
  Replay& rp = replay;
  if (rp.mode == Mode::kAll) return;
  if (moved) {
    rp.mode =
        Mode::kAll;  // statements ahead may read the variable, and pass 1 read another address
    return;
  }
  if (rp.mode == Mode::kRerun) {
    const Place& after = rp.current;
    if (in_step(after)) {
      rp.num = num;
      rp.num2 = num2;
      rp.mode = Mode::kLeave;
    } else if (in.taken() == after.source && out.count() == after.image &&
               address == after.state.address && org == after.state.org &&
               emitted == after.state.emitted && line == after.state.line &&
               definitions == after.state.definitions) {
      rp.mode = Mode::kRun;  // the same place with other values: pass 2 may meet pass 1 again
    } else {
      rp.mode = Mode::kAll;  // the statement took another length: nothing ahead lies where it did
      return;
    }
  }
  while (rp.mode == Mode::kRun) {
    if (!rp.next) {
      rp.mode = Mode::kAll;
      return;
    }
    if (rp.note.before.source > in.taken()) return;
    if (rp.note.before.source == in.taken()) {
      if (rp.note.rerun && rp.note.name_size == 0) {
        rp.current = rp.note.after;
        rp.next = next_note();
        rp.mode = Mode::kRerun;  // it runs from where pass 2 stands
        return;
      }
      // A statement to patch runs here like the others; pass 2 may meet pass 1 at a later note.
      if (!rp.note.rerun && in_step(rp.note.before)) {
        rp.num = num;
        rp.num2 = num2;
        rp.mode = Mode::kLeave;
      }
    }
    rp.next = next_note();
  }
  // In step: on to the next statement to run again, past the places where pass 2 would only meet
  // pass 1, or to the end of the pass.
  for (;;) {
    if (!rp.next) {
      if (!rp.notes.failed()) {
        go_to(rp.end);
      } else if (rp.patching) {
        // Pass 2 runs every statement from the last place it stood in step with the notes read,
        // which is where the last statement it patched begins.
        out.take_back(rp.patched_bytes);
        resume(rp.patched, rp.patched_num, rp.patched_num2);
      }
      rp.mode = Mode::kAll;
      return;
    }
    if (rp.note.rerun && rp.note.name_size != 0) {
      if (patch(rp.note)) {
        rp.next = next_note();
        continue;
      }
      // The statement runs, and from there every statement until pass 2 meets pass 1 again.
      go_to(rp.note);
      rp.next = next_note();
      rp.mode = Mode::kRun;
      return;
    }
    if (rp.note.rerun) break;
    const uint16_t value1 = value_from(rp.note.num_from, rp.note.before.state.num);
    const uint16_t value2 = value_from(rp.note.num2_from, rp.note.before.state.num2);
    rp.num = value1;
    rp.num2 = value2;
    rp.next = next_note();
  }
  go_to(rp.note);
  rp.current = rp.note.after;
  rp.next = next_note();
  rp.mode = Mode::kRerun;
}

}  // namespace korven
