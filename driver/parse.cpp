// The statement loop: three passes over the source, one statement after another.
#include <array>

#include "assembler.h"
#include "driver/mnemonics.h"

namespace korven {

namespace {

// A table over the mnemonic names without collisions, built by the compiler. The names are 2 to 6
// bytes long, so a token is one 64-bit number: hashed once, it names one slot, and one compare
// tells whether the token is that slot's mnemonic. The multiplier is the first of a fixed series
// that gives every name a slot of its own.
struct MnemonicIndex {
  static constexpr unsigned kBits = 11;
  static constexpr size_t kSlots = size_t(1) << kBits;
  // A slot's mnemonic and its operand class (op_8086_typ), which the statement loop goes by, so
  // that it needs no second look into a table; kNone for a token that is no mnemonic.
  static constexpr uint8_t kNone = 3;
  struct Entry {
    int16_t index = -1;
    uint8_t operands = kNone;
  };
  std::array<Entry, kSlots> slot{};
  std::array<uint64_t, kSlots> word{};  // the name in each slot, 0 where there is none
  uint64_t multiplier = 0;

  // The length goes into the top byte, so that a name followed by a zero byte is not the name.
  static constexpr uint64_t as_word(std::string_view s) {
    return word_of(s) | uint64_t(s.size()) << 56;
  }
  constexpr size_t hash(uint64_t w) const { return size_t((w * multiplier) >> (64 - kBits)); }

  constexpr MnemonicIndex() {
    for (uint64_t m = 0x9E3779B97F4A7C15ull;; m += 0x2545F4914F6CDD1Eull) {
      multiplier = m;
      slot.fill(Entry{});
      word.fill(0);
      bool clash = false;
      for (size_t k = 0; k < std::size(op_8086) && !clash; ++k) {
        const size_t s = hash(as_word(op_8086[k]));
        clash = slot[s].index >= 0;
        slot[s] = Entry{int16_t(k), op_8086_typ[k]};
        word[s] = as_word(op_8086[k]);
      }
      if (!clash) return;
    }
  }

  // The scanner hands over the token's first eight bytes as one number. A token shorter than any
  // name has a length no slot holds, so only the longer ones are turned away first.
  Entry find(const Token& token) const {
    if (token.size() > 6) return Entry{};
    const uint64_t w = token.word() | uint64_t(token.size()) << 56;
    const size_t s = hash(w);
    return word[s] == w ? slot[s] : Entry{};
  }
};

constexpr MnemonicIndex mnemonic_index;
static_assert([] {
  for (std::string_view name : op_8086)
    if (name.size() < 2 || name.size() > 6) return false;
  for (uint8_t operands : op_8086_typ)
    if (operands >= MnemonicIndex::kNone) return false;
  return true;
}());

}  // namespace

int find_mnemonic(const Token& token) { return mnemonic_index.find(token).index; }

// Pass 2 reads the source once more only where it may go another way than pass 1 went. Pass 1
// notes each such statement: where it begins in the source and in the image, the state there,
// and the state after it (driver/replay.cpp). Pass 2 runs its statements until it stands where
// pass 1 stood at one of the places pass 1 noted; from there it would go as pass 1 went, so it
// leaves the statements out, taking their bytes from pass 1's image, and runs only the next
// statement noted, from its place in the source and with the state it has in pass 2. If it then
// stands where pass 1 stood after that statement, it leaves out the statements up to the next
// one; if not, it runs its statements again until it meets pass 1 at a later note (pass 1 also
// notes its place at its first statements and at every 1024th), or to the end.
//
// "Where it stood" is a Place: the whole RunState, the bytes read and written and the statements
// begun. What else could make pass 2 go another way than pass 1 from such a place on, and how it
// is covered:
//  - diagnostics, which only pass 2 prints and counts: a statement that reports anything in pass
//    1 is noted. One that reports only in pass 2 reads something pass 1 read otherwise (below);
//  - a name that pass 1 did not find yet (error 6 or 3 in pass 1, so noted): pass 2 finds it, or
//    drops the statement. A name pass 1 found is the same entry in pass 2 (the table only grows,
//    and a name keeps its first entry), with the same address, but for the next two points;
//  - of those, a near call, short jump or loop whose name pass 1 did not find: its bytes take as
//    many bytes whatever the address, and pass 2, in step with pass 1 up to it, stands where pass
//    1 stood after it but for num, which holds the address. Pass 1 notes its mnemonic and name
//    in place of the place after it, and pass 2 looks the name up and has the encoder write the
//    bytes, without reading the statement (patch, in replay.cpp). It runs the statement instead,
//    and then every statement until it meets pass 1 again, where the name is missing, a short
//    jump is out of reach (both reported), or it is not in step there; it runs it as well where a
//    companion watches the statements pass 2 runs while it marks its place for pass 3. Its
//    own state stays where it last took up a place; it takes up the next place noted, the end, or
//    when a note cannot be read, the place where the last statement patched begins, taking back
//    that statement's bytes, which are the last of the image and still in memory;
//  - a variable defined a second time, or a code label's name used again for a variable: pass 2
//    moves the entry there, so pass 1 notes the statement;
//  - a definition that moves a variable in pass 2 for any other reason: pass 2 is not where pass
//    1 was, and statements ahead may read the moved address, so pass 2 runs every statement from
//    there (`moved`). Statements that pass 2 left out did not mark what they read, so such a move
//    sets `diverged` for pass 3 as if they had;
//  - the carried state: pass 2 starts from what pass 1 left at the end of the source, so it
//    leaves nothing out until it meets pass 1. Only num and num2 may differ at a meeting: a value
//    an earlier statement left in num is used only by a statement that reads a number after FAR
//    (which leaves num as it is, and DB, DW and ORG take it), and pass 1 notes every such
//    statement; otherwise num is used only after its own statement set it, and num2 after its
//    statement copied it from num or set it. So the statements left out do the same with any
//    values there, and pass 1 notes where num and num2 got what they hold since the last note
//    (num_from, num2_from): set there, or still what num or num2 held at the last note, which
//    pass 2 has in its own values (Replay::num, num2);
//  - a statement that takes another length or ends at another place than in pass 1: nothing
//    ahead lies where pass 1 had it, and pass 2 runs every statement from there, writing each;
//  - the pass number itself: outside the points above it only decides whether a diagnostic is
//    printed and whether labels are entered, which pass 1 did already;
//  - the token buffers and the scanner's cache (chunk): every statement reads its tokens before
//    it looks at them, and the cache is dropped where pass 2 goes to another place;
//  - the source: it is read again from the places noted, so only a file read in place or memory
//    is replayed; a pipe, which is spooled, or anything else is read whole as before;
//  - the image: pass 1 writes it to a scratch file, and pass 2 writes the output from its start,
//    copying what it leaves out (when the output can be taken back; otherwise pass 3 writes it);
//  - pass 3's marks: taken where pass 2 stands, with the statement's number, so pass 3 compares
//    itself only with the statements pass 2 ran.
// A notes file or image that cannot be written or read, or notes that would outgrow the source,
// leave pass 2 to run whole. all_passes turns all of this off, and so does a companion unless it
// says it can do with pass 1's view of what pass 2 leaves out.
//
// Pass 3 differs from pass 2 only in that it writes the image and pass 2 alone reports. So when
// the output can be taken back, pass 2 writes the image as well, and pass 3 runs only as far as
// it has to: it stops at the first statement at which it stands exactly where pass 2 stood, since
// from there on it would go the way pass 2 went and write the bytes pass 2 wrote. Most sources
// meet that at the start of pass 3 already; others after a few statements, once the values that
// pass 1 left behind (an operand value of a forward reference, say) have been overwritten. If pass
// 3 has not caught up after the first kMarks statements, it empties the rest of the output and
// runs to the end.
//
// "Where it stood" is a Mark: the whole RunState and the bytes read and written so far. What
// else could make pass 3 go another way than pass 2 from such a point on, and how it is covered:
//  - the label table: pass 2 sets the address of a variable again, and pass 3 reads the address
//    pass 2 left last. Every lookup in pass 2 marks the entry it found, and moving a marked entry
//    to another address means a statement read a value that pass 3 would not (diverged). A name
//    missing in pass 2 is missing in pass 3 too: the table only grows in pass 1;
//  - a name operand missing in pass 2 drops its statement there, while pass 3 writes it with the
//    value 0 (diverged, in resolve);
//  - the pass number itself: outside the two cases above it only decides whether bytes are
//    written and whether a diagnostic is printed and counted, and neither changes what follows;
//  - the two token buffers are not in RunState: every statement reads its tokens into them before
//    it looks at them;
//  - the source: every pass reads it again from its start and sees the same bytes;
//  - a write that failed in pass 2: pass 3 runs whole, on an emptied file;
//  - a run cut short by the end of the source inside a statement ends in pass 1 already;
//  - a companion watching the run (observer) sees what each pass does, but changes nothing. It
//    may ask for the rest of pass 3 where pass 3 would stop, and pass 3 then runs whole.
// Anything that diverged makes pass 3 run whole. all_passes turns all of this off, for the tests
// that compare both ways of running.
void Assembler::parse() {
  // A long program defines a label every hundred bytes or so.
  if (pass == 1) labels.expect(in.expected() / 128);
  if (pass == 1 && !all_passes && (!observer || observer->may_leave_out(false)) && in.seekable()) {
    // Pass 2 writes the image where the output can be taken back (next_pass), and then copies
    // what it leaves out from pass 1's.
    recording = !out.rewindable() || out.divert(scratch_file());
    writing = recording && out.rewindable();
  }
  uint64_t counts = pass == 2;  // 1 in pass 2, which counts the statements it runs
  for (;;) {
    // Pass 1 notes the place before the reset, which it makes in the copy too: the copy then reads
    // no bytes the reset has only just written.
    if (recording) note_statement();
    clear_statement();
    if (replaying) meet();
    if (marking && mark()) {
      static_cast<RunState&>(*this) = pass_2_end;  // pass 3 would end where pass 2 ended
      skipped = true;
      return;
    }
    if (scanstr(str1) == 1) {
      if (pass == 3 || in.failed()) {
        if (pass == 3 && marking) out.cut();  // pass 2 may have written more
        if (recording) out.restore();         // the output stays empty
        return;
      }
      next_pass();
      counts = pass == 2;
      continue;
    }
    ++statement;
    pass_2_statements += counts;
    const MnemonicIndex::Entry found = mnemonic_index.find(str1);
    const int index = found.index;
    if (observer) {
      observer->statement(
          str1, {pass, writing, int16_t(index), token_line, token_offset, address, out.count()});
    }
    switch (found.operands) {
    case 0:
      if (index == kNIL) break;
      Fputc(op_codes_0[index]);
      if (index == kAAD || index == kAAM) Fputc(0x0A);  // the base of the adjustment
      break;
    case 1:
      one_operand(uint16_t(index));
      break;
    case 2:
      two_operand(uint16_t(index));
      break;
    default:
      if (str1.back() == ':') {
        label_definition();
      } else if (str1.is(dir_db) || str1.is(dir_dw)) {
        data(str1[1] == 'W');
      } else if (str1.is(dir_org)) {
        origin();
      } else if (observer) {
        observer->saw(now(), Observer::Seen::kSkipped, str1, token_line);
      }
      // Any other word is skipped: the next token starts a new statement.
      break;
    }
    if (ended || in.failed()) {
      if (recording) out.restore();  // the run ends in pass 1: the output stays empty
      return;
    }
  }
}

void Assembler::next_pass() {
  if (recording) end_notes();
  if (pass == 2) {
    if (replaying) {
      replaying = false;
      replay.notes.clear();
      out.drop_scratch();
    }
    pass_2_end = *this;
  }
  ++pass;
  address = org;  // the origin the ending pass left, not necessarily 0x100
  statement = 0;
  in.rewind();
  line = 1;
  emitted = 0;
  definitions = 0;
  chunk = Chunk{};  // the bytes are read again
  if (pass == 2) {
    writing = !all_passes && out.rewindable();
    marking = writing;
    marks.clear();
    marks.reserve(kMarks);
    if (observer) observer->pass_begins(pass, writing, false);
    if (replaying) begin_replay();
    return;
  }
  // Pass 3 compares itself with pass 2 over what pass 2 wrote, or writes from the start.
  marking = writing && !diverged && !out.failed() && !marks.empty() &&
            !(observer && observer->wants_last_pass(0)) && out.rewind();
  next_mark = 0;
  compared = 0;
  if (writing && !marking) out.restart();  // an output that cannot be emptied is not written
  writing = true;
  if (observer) observer->pass_begins(pass, writing, marking);
}

// Pass 2 notes where it stands at each of its first statements; pass 3 compares its own place at
// the same statements.
bool Assembler::mark() {
  const Mark here{*this, in.taken(), out.count(), statement};
  if (pass == 2) {
    marks.push_back(here);
    marking = marks.size() < kMarks;
    return false;
  }
  compared = statement;
  const Mark& there = marks[next_mark];
  if (there.statement != statement) return false;  // pass 2 left this statement out
  if (here == there) {
    if (!observer || !observer->wants_last_pass(compared)) return true;
    marking = false;  // the companion needs the rest: from here on pass 3 writes it again
    out.cut();
    return false;
  }
  if (++next_mark == marks.size()) {
    marking = false;
    out.cut();  // from here on pass 3 writes the rest itself
  }
  return false;
}

}  // namespace korven
