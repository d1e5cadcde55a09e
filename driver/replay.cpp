// Reading the source once: pass 1 notes the statements that pass 2 may see another way, and pass 2
// runs only those. driver/parse.cpp says why that gives what a whole pass 2 gives.
#include "driver/replay.h"

#include <cstring>

#include "assembler.h"

namespace korven {

bool RecordLog::fail() {
  failed_ = true;
  return false;
}

bool RecordLog::append(const void* record, uint64_t limit) {
  if (failed_) return false;
  if ((count_ + 1) * record_ > limit) return fail();
  if (block_.empty())
    block_.resize(record_ < kBlockSize ? kBlockSize / record_ * record_ : record_);
  if (used_ + record_ > block_.size()) {
    if (!file_ && !(file_ = scratch_file())) return fail();
    if (std::fwrite(block_.data(), 1, used_, file_) != used_) return fail();
    used_ = 0;
  }
  std::memcpy(block_.data() + used_, record, record_);
  used_ += record_;
  ++count_;
  return true;
}

bool RecordLog::start_reading() {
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

bool RecordLog::read(void* record) {
  if (failed_ || taken_ == count_) return false;
  if (at_ == used_) {
    used_ = file_ ? std::fread(block_.data(), 1, block_.size(), file_) : 0;
    at_ = 0;
    if (used_ < record_) return fail();
  }
  std::memcpy(record, block_.data() + at_, record_);
  at_ += record_;
  ++taken_;
  return true;
}

void RecordLog::clear() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  std::vector<uint8_t>().swap(block_);
  used_ = at_ = 0;
  count_ = taken_ = 0;
  failed_ = false;
}

namespace {

// The first statements, where pass 2 starts from what pass 1 left at the end of the source rather
// than from what pass 1 started with, and every 1024th: places where pass 2 may find itself in
// step with pass 1 again while it runs every statement.
bool meeting_place(uint64_t statement) {
  return (statement & (statement - 1)) == 0 || (statement & 1023) == 0;
}

}  // namespace

void Assembler::note_statement() {
  Replay& rp = replay;
  // The notes take no more room than the source read so far, and a megabyte.
  const uint64_t room = in.taken() + (uint64_t(1) << 20);
  if (noted) {
    noted = false;
    rp.note.after = {*this, in.taken(), out.count()};
    rp.note.rerun = true;
    rp.notes.append(&rp.note, room);
    num_from = From::kNum;
    num2_from = From::kNum2;
  }
  rp.note.before.state = *this;
  rp.note.before.source = in.taken();
  rp.note.before.image = out.count();
  rp.note.statement = statement;
  rp.note.num_from = num_from;
  rp.note.num2_from = num2_from;
  if (meeting_place(statement)) {
    rp.note.rerun = false;
    rp.notes.append(&rp.note, room);
    num_from = rp.note.num_from = From::kNum;
    num2_from = rp.note.num2_from = From::kNum2;
  }
}

void Assembler::end_notes() {
  recording = false;
  replay.end = replay.note;  // noted at the end of the source, as if a statement began there
  const bool image = !writing || out.restore();
  writing = false;
  replaying = image && replay.notes.start_reading();
  if (!replaying) {
    replay.notes.clear();
    out.drop_scratch();
  }
}

void Assembler::begin_replay() {
  Replay& rp = replay;
  rp.mode = Replay::Mode::kRun;
  rp.next = rp.notes.read(&rp.note);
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
  here.token_line = place.state.token_line;  // set by the next token read
  return here == place.state;
}

// Pass 2 goes on from where pass 1 stood at a note, with num and num2 as pass 2 has them there.
void Assembler::go_to(const Note& note) {
  const uint16_t value1 = value_from(note.num_from, note.before.state.num);
  const uint16_t value2 = value_from(note.num2_from, note.before.state.num2);
  if (writing) out.copy(out.count(), note.before.image);
  if (note.before.source != in.taken()) {
    left_out = true;
    in.seek(note.before.source);
    chunk = Chunk{};
  }
  static_cast<RunState&>(*this) = note.before.state;
  statement = note.statement;
  num = value1;
  num2 = value2;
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
    const Place& after = rp.current.after;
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
      if (rp.note.rerun) {
        rp.current = rp.note;
        rp.next = rp.notes.read(&rp.note);
        rp.mode = Mode::kRerun;  // it runs from where pass 2 stands
        return;
      }
      if (in_step(rp.note.before)) {
        rp.num = num;
        rp.num2 = num2;
        rp.mode = Mode::kLeave;
      }
    }
    rp.next = rp.notes.read(&rp.note);
  }
  // In step: on to the next statement to run again, past the places where pass 2 would only meet
  // pass 1, or to the end of the pass.
  for (;;) {
    if (!rp.next) {
      // Pass 2 stands in step here: with the notes unread it runs every statement from here on.
      if (!rp.notes.failed()) go_to(rp.end);
      rp.mode = Mode::kAll;
      return;
    }
    if (rp.note.rerun) break;
    const uint16_t value1 = value_from(rp.note.num_from, rp.note.before.state.num);
    const uint16_t value2 = value_from(rp.note.num2_from, rp.note.before.state.num2);
    rp.num = value1;
    rp.num2 = value2;
    rp.next = rp.notes.read(&rp.note);
  }
  go_to(rp.note);
  rp.current = rp.note;
  rp.next = rp.notes.read(&rp.note);
  rp.mode = Mode::kRerun;
}

}  // namespace korven
