// The listing's rows and the symbol map, written straight into their outputs' buffers.
#include "listing/render.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "listing/recorder.h"

namespace korven {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr size_t kRowBytes = 8;     // bytes shown on one row
constexpr size_t kTextColumn = 30;  // where the source text begins on a row
constexpr size_t kInline = 16384;   // source text up to this long is copied into the row's room
// Blanks for the columns before the text, and two more.
constexpr auto kBlanks = [] {
  std::array<char, kTextColumn + 2> b{};
  b.fill(' ');
  return b;
}();

const char* plural(uint64_t n) { return n == 1 ? "" : "s"; }

// Copies a text to p and returns its end.
char* copy(char* p, const char* text) {
  const size_t n = std::strlen(text);
  std::memcpy(p, text, n);
  return p + n;
}

// Ends a line at p with a text too long for the room taken. Out of line: rare.
[[gnu::noinline]] void append_line(TextOut& out, char* p, std::string_view text) {
  out.commit(p);
  out.append(text);
  out.put('\n');
}

// Ends a line at p with `text` and a line feed: copied into the room taken for it when it `fits`.
inline void end_line(TextOut& out, char* p, std::string_view text, bool fits) {
  if (!fits) return append_line(out, p, text);
  std::memcpy(p, text.data(), text.size());
  p += text.size();
  *p++ = '\n';
  out.commit(p);
}

}  // namespace

char* decimal(char* p, uint64_t n) {
  char digits[20];
  size_t k = 0;
  do {
    digits[k++] = char('0' + n % 10);
    n /= 10;
  } while (n != 0);
  while (k) *p++ = digits[--k];
  return p;
}

namespace {
// Each byte's two hexadecimal digits.
constexpr auto kPairs = [] {
  std::array<char, 512> t{};
  for (int b = 0; b < 256; ++b) {
    t[2 * b] = kDigits[b >> 4];
    t[2 * b + 1] = kDigits[b & 15];
  }
  return t;
}();
}  // namespace

char* hex2(char* p, uint8_t n) {
  std::memcpy(p, &kPairs[2 * n], 2);
  return p + 2;
}

char* hex4(char* p, uint16_t n) {
  std::memcpy(p, &kPairs[2 * (n >> 8)], 2);
  std::memcpy(p + 2, &kPairs[2 * (n & 255)], 2);
  return p + 4;
}

// ---- TextOut ----

void TextOut::append(std::string_view text) {
  if (text.size() <= sizeof buffer_ - used_) {
    std::memcpy(buffer_ + used_, text.data(), text.size());
    used_ += text.size();
    return;
  }
  while (!text.empty()) {
    if (used_ == sizeof buffer_) flush();
    const size_t take = std::min(text.size(), sizeof buffer_ - used_);
    std::memcpy(buffer_ + used_, text.data(), take);
    used_ += take;
    text.remove_prefix(take);
  }
}

void TextOut::flush() {
  if (used_ == 0) return;
  if (memory_) {
    memory_->append(buffer_, used_);
  } else {
    for (size_t done = 0; done < used_ && !failed_;) {
      const ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        error_ = n < 0 ? errno : ENOSPC;
      } else {
        done += size_t(n);
      }
    }
  }
  used_ = 0;
}

void TextOut::restart() {
  used_ = 0;
  if (memory_) {
    memory_->clear();
  } else if (ftruncate(fd_, 0) != 0 || lseek(fd_, 0, SEEK_SET) != 0) {
    failed_ = true;
    error_ = errno;
  } else {
    failed_ = false;
  }
}

// ---- the listing ----

ListingWriter::ListingWriter(TextOut& out, const Source& source, const Sink& image)
    : out_(out), source_(source), image_(image) {
  set_number();
}

void ListingWriter::reset() {
  next_line_ = 1;
  set_number();
  text_at_ = kept_at_ = 0;
  kept_.clear();
  bytes_.clear();
  bytes_at_ = 0;
  placed_.clear();
  waiting_.clear();
  waiting_head_ = 0;
  late_ = false;
}

void ListingWriter::pass_begins(uint8_t pass, bool writes) {
  if (!writes) return;
  if (pass_ == 0) {
    pass_ = pass;
    reset();
  } else if (pass != pass_) {
    if (head_statements_ <= kHead) keep_head(image_.size());
    shadowing_ = true;
    next_kept_.clear();
  }
}

void ListingWriter::keep_head(uint64_t image) {
  for (uint64_t k = head_image_; k < image; ++k) head_bytes_.push_back(byte(k));
  head_image_ = image;
}

bool ListingWriter::same_bytes(uint64_t from, uint64_t to) const {
  if (to > head_bytes_.size()) return false;
  for (uint64_t k = from; k < to; ++k) {
    const uint8_t b =
        k < shadow_bytes_.size() ? shadow_bytes_[k] : image_.held()[k - image_.flushed()];
    if (b != head_bytes_[k]) return false;
  }
  return true;
}

bool ListingWriter::same_at_stop() {
  if (!shadow_.empty() && !same_bytes(shadow_.back().image, image_.count())) diverged_ = true;
  return !diverged_;
}

void ListingWriter::take_over() {
  std::vector<uint8_t> bytes = std::move(shadow_bytes_);
  reset();
  kept_.swap(next_kept_);
  next_kept_.clear();
  bytes_ = std::move(bytes);
  bytes_at_ = 0;
  shadowing_ = false;
  pass_ = 3;
  out_.restart();
}

void ListingWriter::replay() {
  std::vector<Placed> shadow = std::move(shadow_);
  shadow_.clear();
  for (const Placed& p : shadow) {
    statement(p.line, p.address, p.image);
    placed_.back().reserved = p.reserved;
  }
}

void ListingWriter::source_leaving(const uint8_t* from, const uint8_t* to, uint64_t at) {
  if (no_block_) return;
  if (shadowing_) {
    if (at == next_kept_.size())
      next_kept_.append(reinterpret_cast<const char*>(from), size_t(to - from));
    return;
  }
  if (pass_ == 0) return;
  const uint64_t end = at + uint64_t(to - from);
  if (end <= text_at_) return;
  const uint64_t start = std::max(at, text_at_);
  if (kept_at_ + kept_.size() != start) {
    kept_.clear();
    kept_at_ = start;
  }
  kept_.append(reinterpret_cast<const char*>(from + (start - at)), size_t(end - start));
}

void ListingWriter::image_leaving(const uint8_t* from, const uint8_t* to, uint64_t at) {
  if (pass_ == 0) return;
  if (shadowing_) {
    if (at == shadow_bytes_.size()) shadow_bytes_.insert(shadow_bytes_.end(), from, to);
    return;
  }
  const uint64_t end = at + uint64_t(to - from);
  const uint64_t need = placed_.empty() ? at : placed_.front().image;
  if (end <= need) return;
  const uint64_t start = std::max(at, need);
  if (bytes_at_ + bytes_.size() != start) {
    bytes_.clear();
    bytes_at_ = start;
  }
  bytes_.insert(bytes_.end(), from + (start - at), to);
}

uint8_t ListingWriter::byte(uint64_t at) const {
  if (at >= bytes_at_ && at - bytes_at_ < bytes_.size()) return bytes_[at - bytes_at_];
  return image_.held()[at - image_.flushed()];
}

bool ListingWriter::block(const uint8_t*& begin, const uint8_t*& end, uint64_t& at) const {
  if (no_block_) return false;
  begin = source_.block();
  end = source_.end();
  at = source_.block_at();
  // The source is the same in every pass, so a block serves wherever its bytes follow on.
  const uint64_t kept_end = kept_at_ + kept_.size();
  if (kept_end > text_at_) return at == kept_end;
  return at <= text_at_ && text_at_ <= at + uint64_t(end - begin);
}

bool ListingWriter::next_text(std::string_view& text, bool at_end) {
  // Most lines lie whole in the block, with no kept bytes before them.
  if (!no_block_ && text_at_ >= kept_at_ + kept_.size()) {
    const uint8_t* const begin = source_.block();
    const uint64_t at = source_.block_at();
    const size_t size = size_t(source_.end() - begin);
    if (at <= text_at_ && text_at_ - at < size) {
      const uint8_t* const p = begin + (text_at_ - at);
      const size_t n = size - size_t(text_at_ - at);
      if (const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', n))) {
        size_t length = size_t(lf - p);
        text_at_ += length + 1;
        if (length != 0 && p[length - 1] == '\r') --length;
        text = std::string_view(reinterpret_cast<const char*>(p), length);
        return true;
      }
    }
  }
  return next_text_slow(text, at_end);
}

bool ListingWriter::next_text_slow(std::string_view& text, bool at_end) {
  const uint8_t *begin = nullptr, *end = nullptr;
  uint64_t at = 0;
  const bool have = block(begin, end, at);
  const uint64_t kept_end = kept_at_ + kept_.size();
  auto finish_text = [&](std::string_view t, uint64_t next) {
    if (!t.empty() && t.back() == '\r') t.remove_suffix(1);
    text = t;
    text_at_ = next;
    return true;
  };
  if (text_at_ < kept_end) {
    const char* p = kept_.data() + (text_at_ - kept_at_);
    const size_t n = size_t(kept_end - text_at_);
    if (const char* lf = static_cast<const char*>(std::memchr(p, '\n', n))) {
      return finish_text(std::string_view(p, size_t(lf - p)), text_at_ + uint64_t(lf - p) + 1);
    }
    if (have) {
      const auto* lf = static_cast<const uint8_t*>(std::memchr(begin, '\n', size_t(end - begin)));
      if (lf || at_end) {
        const uint8_t* stop = lf ? lf : end;
        joined_.assign(p, n);
        joined_.append(reinterpret_cast<const char*>(begin), size_t(stop - begin));
        return finish_text(joined_, at + uint64_t(stop - begin) + (lf ? 1 : 0));
      }
      return false;
    }
    if (!at_end) return false;
    return finish_text(std::string_view(p, n), kept_end);
  }
  if (!have || text_at_ >= at + uint64_t(end - begin)) return false;
  const auto* p = begin + (text_at_ - at);
  const auto* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', size_t(end - p)));
  if (!lf && !at_end) return false;
  const uint8_t* stop = lf ? lf : end;
  return finish_text(std::string_view(reinterpret_cast<const char*>(p), size_t(stop - p)),
                     text_at_ + uint64_t(stop - p) + (lf ? 1 : 0));
}

void ListingWriter::drop_kept(uint64_t image_end) {
  const uint64_t need = placed_.empty() ? image_end : placed_.front().image;
  if (text_at_ >= kept_at_ + kept_.size()) {
    kept_.clear();
    kept_at_ = text_at_;
  } else if (text_at_ - kept_at_ > 4096 && text_at_ - kept_at_ > kept_.size() / 2) {
    kept_.erase(0, size_t(text_at_ - kept_at_));
    kept_at_ = text_at_;
  }
  // The bytes from the first statement not written on are still needed: from image_end when there
  // is none (the next statement's bytes begin there).
  if (need >= bytes_at_ + bytes_.size()) {
    bytes_.clear();
    bytes_at_ = need;
  } else if (need > bytes_at_ && need - bytes_at_ > 4096) {
    bytes_.erase(bytes_.begin(), bytes_.begin() + ptrdiff_t(need - bytes_at_));
    bytes_at_ = need;
  }
}

// The line number, right-aligned in six columns, then what follows it.
void ListingWriter::set_number() {
  char digits[20];
  const size_t n = size_t(decimal(digits, next_line_) - digits);
  number_size_ = n < 6 ? 6 : n;
  std::memset(number_, ' ', sizeof number_);
  std::memcpy(number_ + number_size_ - n, digits, n);
}

// The next line: its number's text counts up in place.
void ListingWriter::next_number() {
  ++next_line_;
  for (size_t k = number_size_; k-- > 0;) {
    if (number_[k] == '9') {
      number_[k] = '0';
      continue;
    }
    if (number_[k] == ' ') {
      number_[k] = '1';
      return;
    }
    ++number_[k];
    return;
  }
  set_number();  // all nines, six digits or more: one digit more
}

void ListingWriter::row(int32_t address, uint64_t from, uint64_t to, bool more,
                        std::string_view text) {
  char* const start = out_.room(TextOut::kRoom + (text.size() <= kInline ? text.size() : 0));
  // The columns before the text are blank where nothing is written in them; the number is
  // followed by blanks in its buffer, so eight bytes of it can be copied whatever its length.
  std::memcpy(start, kBlanks.data(), kBlanks.size());
  if (number_size_ <= 8) {
    std::memcpy(start, number_, 8);
  } else {
    std::memcpy(start, number_, number_size_);
  }
  char* p = start + number_size_;
  if (address >= 0) {
    *p++ = ' ';
    p = hex4(p, uint16_t(address));
    *p++ = ' ';
    // The bytes lie in those kept from blocks that have left, or in the image's block.
    const uint8_t* bytes = from >= bytes_at_ && to - bytes_at_ <= bytes_.size()
                               ? bytes_.data() + (from - bytes_at_)
                               : nullptr;
    if (!bytes && from >= image_.flushed()) bytes = image_.held() + (from - image_.flushed());
    if (bytes) {
      for (size_t k = 0; k < size_t(to - from); ++k) p = hex2(p, bytes[k]);
    } else {
      for (uint64_t k = from; k < to; ++k) p = hex2(p, byte(k));
    }
    if (more) *p++ = '-';
  }
  if (text.empty()) {
    *p++ = '\n';
    out_.commit(p);
    return;
  }
  end_line(out_, start + kTextColumn, text, text.size() <= kInline);
}

void ListingWriter::reserved_row(uint16_t address, uint32_t bytes, std::string_view text) {
  char* const start = out_.room(TextOut::kRoom + (text.size() <= kInline ? text.size() : 0));
  std::memcpy(start, number_, number_size_);
  char* p = start + number_size_;
  *p++ = ' ';
  p = hex4(p, address);
  std::memcpy(p, " 00<rep ", 8);
  p += 8;
  char h[8];
  size_t n = 0;
  do {
    h[n++] = kDigits[bytes & 15];
    bytes >>= 4;
  } while (bytes);
  while (n) *p++ = h[--n];
  *p++ = 'h';
  *p++ = '>';
  start_row(text, p, start);
}

// Ends a row begun at row_start: the source text from its column on (a longer start is cut
// there), or nothing.
void ListingWriter::start_row(std::string_view text, char* p, char* row_start) {
  if (!text.empty()) {
    const size_t length = size_t(p - row_start);
    if (length < kTextColumn) {
      std::memset(p, ' ', kTextColumn - length);
    }
    end_line(out_, row_start + kTextColumn, text, text.size() <= kInline);
    return;
  }
  *p++ = '\n';
  out_.commit(p);
}

void ListingWriter::write_line(std::string_view text, const Placed* first, const Placed* last,
                               const Placed* stop, uint64_t image_end) {
  auto end_of = [&](const Placed* s) { return s + 1 < stop ? s[1].image : image_end; };
  // Most lines hold one statement of a row's bytes at most, or none.
  if (last - first == 1 && first->reserved == 0) {
    const uint64_t end = end_of(first);
    if (end - first->image <= kRowBytes) {
      if (end == first->image) {
        row(-1, 0, 0, false, text);
      } else {
        row(first->address, first->image, end, false, text);
      }
      return;
    }
  }
  write_runs(text, first, last, stop, image_end);
}

void ListingWriter::write_runs(std::string_view text, const Placed* first, const Placed* last,
                               const Placed* stop, uint64_t image_end) {
  auto end_of = [&](const Placed* s) { return s + 1 < stop ? s[1].image : image_end; };
  bool first_row = true;
  // The statements that begin on this line, in runs of bytes at consecutive addresses.
  for (const Placed* s = first; s < last;) {
    const Placed& p = *s;
    uint64_t end = end_of(s);
    ++s;
    if (end == p.image) continue;
    if (p.reserved != 0 && end - p.image == p.reserved) {
      reserved_row(p.address, p.reserved, first_row ? text : std::string_view());
      first_row = false;
      continue;
    }
    // The following statements join the run while their bytes follow on at the next address.
    const uint64_t from = p.image;
    const uint16_t address = p.address;
    while (s < last && s->reserved == 0 && s->address == uint16_t(address + (end - from))) {
      end = end_of(s);
      ++s;
    }
    for (uint64_t at = from; at < end; at += kRowBytes) {
      const uint64_t row_end = std::min<uint64_t>(end, at + kRowBytes);
      row(uint16_t(address + (at - from)), at, row_end, row_end < end,
          first_row ? text : std::string_view());
      first_row = false;
    }
  }
  if (first_row) row(-1, 0, 0, false, text);
}

void ListingWriter::diagnostics_until(uint64_t line) {
  while (waiting_head_ < waiting_.size() && waiting_[waiting_head_].line <= line) {
    const Waiting& w = waiting_[waiting_head_++];
    out_.append(w.error ? "******  error: " : "******  warning: ");
    out_.append(w.message);
    out_.put('\n');
  }
  if (waiting_head_ == waiting_.size()) {
    waiting_.clear();
    waiting_head_ = 0;
  }
}

void ListingWriter::write_until(uint64_t line, uint64_t image_end, bool at_end) {
  // Nothing changes the statements while their lines are written.
  const Placed* const first = placed_.data();
  const Placed* const stop = first + placed_.size();
  const Placed* s = first;
  std::string_view text;
  while (next_line_ < line && next_text(text, at_end)) {
    while (s < stop && s->line < next_line_) ++s;
    const Placed* last = s;
    while (last < stop && last->line == next_line_) ++last;
    write_line(text, s, last, stop, image_end);
    s = last;
    if (waiting_head_ < waiting_.size()) diagnostics_until(next_line_);
    next_number();
  }
  if (s == stop) {
    placed_.clear();
  } else {
    placed_.erase(placed_.begin(), placed_.begin() + (s - first));
  }
  const uint64_t need = placed_.empty() ? image_end : placed_.front().image;
  if (kept_.empty() && bytes_.empty() && text_at_ >= kept_at_ && need >= bytes_at_) {
    // Nothing kept: the usual case, where every line and its bytes were in the blocks.
    kept_at_ = text_at_;
    bytes_at_ = need;
  } else {
    drop_kept(image_end);
  }
}

void ListingWriter::statement(uint64_t line, uint16_t address, uint64_t image) {
  if (shadowing_) {
    if (!shadow_.empty() && !same_bytes(shadow_.back().image, image)) diverged_ = true;
    shadow_.push_back({line, image, address, 0});
    return;
  }
  if (pass_ == 2 && head_statements_ <= kHead) {
    keep_head(image);
    ++head_statements_;
  }
  if (line > next_line_) write_until(line, image, false);
  placed_.push_back({line, image, address, 0});
}

void ListingWriter::reserved(uint32_t bytes) {
  std::vector<Placed>& placed = shadowing_ ? shadow_ : placed_;
  if (!placed.empty()) placed.back().reserved = bytes;
}

void ListingWriter::add(uint64_t line, bool error, const std::string& message, bool last) {
  if (line < next_line_) late_ = true;
  size_t at = waiting_.size();
  while (at > waiting_head_ && (waiting_[at - 1].line > line || (waiting_[at - 1].line == line &&
                                                                 waiting_[at - 1].last && !last))) {
    --at;
  }
  waiting_.insert(waiting_.begin() + ptrdiff_t(at), Waiting{line, error, last, message});
}

void ListingWriter::finish(Source& source, uint64_t errors, uint64_t warnings,
                           uint64_t image_bytes) {
  if (pass_ == 0) {
    // No pass wrote the image (the source ended inside a statement in pass 1): the lines alone,
    // read again.
    std::vector<Waiting> waiting = std::move(waiting_);
    const size_t head = waiting_head_;
    reset();
    waiting_ = std::move(waiting);
    waiting_head_ = head;
    no_block_ = true;
    source.watch(nullptr);
    source.rewind();
    for (;;) {
      kept_.append(reinterpret_cast<const char*>(source.pos()),
                   size_t(source.end() - source.pos()));
      source.take(source.end());
      if (!source.more()) break;
      write_until(UINT64_MAX, 0, false);
    }
  }
  write_until(UINT64_MAX, image_bytes, true);
  diagnostics_until(UINT64_MAX);
  char* const start = out_.room(TextOut::kRoom);
  char* p = start;
  *p++ = '\n';
  auto figure = [&](uint64_t n, const char* what, const char* after) {
    p = decimal(p, n);
    *p++ = ' ';
    p = copy(p, what);
    p = copy(p, plural(n));
    p = copy(p, after);
  };
  figure(next_line_ - 1, "line", ", ");
  figure(errors, "error", ", ");
  figure(warnings, "warning", ", ");
  figure(image_bytes, "byte", "\n");
  out_.commit(p);
  out_.flush();
}

// ---- the map ----

namespace {

// A name's first five bytes as a number that sorts as they do, a missing byte as zero.
uint64_t name_prefix(std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  if (name.size() >= 5) {
    uint32_t head;
    std::memcpy(&head, p, sizeof head);
    return uint64_t(__builtin_bswap32(head)) << 8 | p[4];
  }
  uint64_t prefix = 0;
  for (size_t k = 0; k < 5; ++k) prefix = prefix << 8 | (k < name.size() ? p[k] : 0);
  return prefix;
}

// Whether two names have the same first n bytes, a missing byte taken as zero.
bool same_head(std::string_view a, std::string_view b, size_t n) {
  const size_t la = std::min(a.size(), n), lb = std::min(b.size(), n);
  if (std::memcmp(a.data(), b.data(), std::min(la, lb)) != 0) return false;
  const std::string_view longer = la > lb ? a : b;
  for (size_t k = std::min(la, lb); k < std::max(la, lb); ++k) {
    if (longer[k] != 0) return false;
  }
  return true;
}

// A row of the map: address, kind and name.
void map_row(TextOut& out, uint16_t address, bool variable, std::string_view name) {
  constexpr size_t kInlineName = 4096;
  const bool inline_name = name.size() <= kInlineName;
  char* q = out.room(TextOut::kRoom + (inline_name ? name.size() : 0));
  q = hex4(q, address);
  std::memcpy(q, variable ? "  data  " : "  code  ", 8);
  q += 8;
  end_line(out, q, name, inline_name);
}

}  // namespace

void write_map(TextOut& out, std::string_view source_name, const LabelView& labels,
               Chunked<uint8_t>& kinds, uint16_t origin, uint64_t image_bytes) {
  const uint32_t count = uint32_t(labels.size());
  out.append("KORVEN symbol map\n\nSource file:  ");
  out.append(source_name);
  char* p = out.room(TextOut::kRoom);
  p = copy(p, "\nOrigin:       ");
  p = hex4(p, origin);
  p = copy(p, "\nImage:        ");
  p = decimal(p, image_bytes);
  p = copy(p, " byte");
  p = copy(p, plural(image_bytes));
  p = copy(p, "\nSymbols:      ");
  p = decimal(p, count);
  *p++ = '\n';
  out.commit(p);

  // Each name once, as a number whose low bits are its entry (a table holds fewer than 2^24
  // names) and whose high bits sort it: its address, or the first five bytes of its name, which
  // sort most names; those that share them are put in order by the bytes that follow.
  constexpr unsigned kEntryBits = 24;
  constexpr uint64_t kEntry = (uint64_t(1) << kEntryBits) - 1;
  // Keys are written a batch at a time, and a batch holds a quarter more while it is gathered:
  // 120 KiB, where a key for every name of a large program would take megabytes. That is small
  // enough to come from the heap, where the listing's room has just been given back.
  constexpr size_t kBatch = 12288;
  auto by_address = [&](uint32_t e) { return uint64_t(labels.address(e)) << kEntryBits | e; };
  // The order of the map: by address, the entries at one address in the table's order; by name
  // (no two entries have the same name).
  auto name_before = [&](uint64_t x, uint64_t y) {
    if (x >> kEntryBits != y >> kEntryBits) return x < y;
    return labels.name(uint32_t(x & kEntry)) < labels.name(uint32_t(y & kEntry));
  };
  auto address_before = [](uint64_t x, uint64_t y) { return x < y; };
  auto row = [&](uint32_t e) {
    map_row(out, labels.address(e), (kinds[e] & kVariableKind) != 0, labels.name(e));
  };
  auto title = [&](const char* text) {
    char* q = out.room(TextOut::kRoom);
    q = copy(q, "\n-- ");
    q = copy(q, text);
    q = copy(q, " --\n\nAddress  Kind  Name\n");
    out.commit(q);
  };
  const size_t most = count < kBatch ? count : kBatch;
  const size_t room = most + most / 4 + 1;
  std::vector<uint64_t> batch;
  // The entries written, a bit each: the scans after the first look only at the others, which
  // all come after the last key written.
  std::vector<uint64_t> done;
  // Gathers into the batch the smallest keys, in the order `before` gives them, of the entries
  // not written yet that `take`: at most `most`. Keys go in while they are smaller than the
  // largest kept; when the batch is full, the smallest are kept. True when it took every one.
  auto gather = [&](auto key, auto before, auto take) {
    batch.clear();
    bool full = false;  // the batch holds `most` keys, and nothing after its last one belongs
    uint64_t bound = 0;
    size_t taken = 0;
    for (size_t w = 0; w < done.size(); ++w) {
      uint64_t left = ~done[w];
      if (w + 1 == done.size() && count % 64 != 0) left &= (uint64_t(1) << (count % 64)) - 1;
      while (left != 0) {
        const uint32_t e = uint32_t(w * 64 + unsigned(__builtin_ctzll(left)));
        left &= left - 1;
        if (!take(e)) continue;
        ++taken;
        const uint64_t k = key(e);
        if (full && !before(k, bound)) continue;
        batch.push_back(k);
        if (batch.size() == room) {
          std::nth_element(batch.begin(), batch.begin() + ptrdiff_t(most - 1), batch.end(), before);
          batch.resize(most);
          bound = batch[most - 1];
          full = true;
        }
      }
    }
    std::sort(batch.begin(), batch.end(), before);
    if (batch.size() > most) batch.resize(most);
    return taken == batch.size();
  };
  auto every = [](uint32_t) { return true; };
  auto write_batch = [&]() {
    for (const uint64_t k : batch) {
      const uint32_t e = uint32_t(k & kEntry);
      row(e);
      done[e / 64] |= uint64_t(1) << (e % 64);
    }
  };
  auto start = [&]() {
    batch.reserve(room);
    done.assign((count + 63) / 64, 0);
  };
  // The rows in address order, taken a batch at a time: each batch is the smallest keys after
  // the last one written, so the run never holds a key for every name.
  auto rows_by_address = [&]() {
    for (size_t written = 0; written < count; written += batch.size()) {
      gather(by_address, address_before, every);
      write_batch();
    }
  };
  // The rows in name order, likewise, on keys made of five bytes of the names: the names of a
  // batch are sorted as the numbers their keys are, and those that share the five bytes then by
  // the next five, and by their whole texts where they share those too. A batch that stops
  // before the names it gathers are all written leaves those that share its last key's bytes to
  // the next, which takes them with whatever follows. Where that would leave it empty (more names
  // share the bytes than a batch holds) these names, the smallest left, are gathered alone, on
  // their next five bytes, until they are all written.
  constexpr size_t kLevels = 16;    // then the names that share 80 bytes are sorted as texts
  constexpr size_t kBuckets = 127;  // as many as the bits of a kind beside kVariableKind number
  auto chunk = [](std::string_view name, size_t level) {
    const size_t at = 5 * level;
    return name_prefix(at < name.size() ? std::string_view(name.data() + at, name.size() - at)
                                        : std::string_view());
  };
  // Puts in order the names of the sorted batch that share the five bytes at `level`: by the
  // next five, and by their whole texts where they share those too.
  auto order_ties = [&](size_t level) {
    for (size_t s = 0; s < batch.size();) {
      size_t t = s + 1;
      while (t < batch.size() && batch[t] >> kEntryBits == batch[s] >> kEntryBits) ++t;
      if (t - s > 1) {
        for (size_t k = s; k < t; ++k) {
          const uint32_t e = uint32_t(batch[k] & kEntry);
          batch[k] = chunk(labels.name(e), level + 1) << kEntryBits | e;
        }
        std::sort(batch.begin() + ptrdiff_t(s), batch.begin() + ptrdiff_t(t));
        for (size_t u = s; u < t;) {
          size_t v = u + 1;
          while (v < t && batch[v] >> kEntryBits == batch[u] >> kEntryBits) ++v;
          if (v - u > 1) {
            std::sort(batch.begin() + ptrdiff_t(u), batch.begin() + ptrdiff_t(v), name_before);
          }
          u = v;
        }
      }
      s = t;
    }
  };
  // The rows of the `names` names that `take`, in name order.
  auto rows_by_name = [&](auto take, size_t names) {
    size_t level = 0;  // the names gathered share their first 5 * level bytes with this one's
    std::string_view group;
    auto in_group = [&](uint32_t e) {
      return take(e) && same_head(labels.name(e), group, 5 * level);
    };
    auto key = [&](uint32_t e) { return chunk(labels.name(e), level) << kEntryBits | e; };
    for (size_t written = 0; written < names;) {
      const bool whole =
          level == 0 ? gather(key, address_before, take) : gather(key, address_before, in_group);
      if (!whole) {
        const uint64_t last = batch.back();
        while (!batch.empty() && batch.back() >> kEntryBits == last >> kEntryBits) batch.pop_back();
        if (batch.empty()) {
          if (level + 1 < kLevels) {
            group = labels.name(uint32_t(last & kEntry));
            ++level;
            continue;
          }
          gather(key, name_before, in_group);
        }
      }
      order_ties(level);
      write_batch();
      written += batch.size();
      // A group gathered whole is written: the names left of the group it lies in come next, or
      // where it had none left, all names.
      if (whole && level > 0) level = batch.empty() ? 0 : level - 1;
    }
  };
  // By address; names at one address in the order of the table. A program's table is a few runs
  // of growing addresses, one for each ORG or wrap of the counter: merged, their heads at most
  // kRuns keys, they are written as they stand. A table of more runs is gathered in batches.
  title("Symbols by address");
  constexpr size_t kRuns = 4096;
  std::vector<uint64_t> heads;  // the next key of each run, and where the run ends
  std::vector<uint32_t> ends;
  for (uint32_t e = 0; e < count && heads.size() <= kRuns; ++e) {
    if (e == 0 || labels.address(e) < labels.address(e - 1)) {
      if (e) ends.push_back(e);
      heads.push_back(by_address(e));
    }
  }
  if (count) ends.push_back(count);
  if (heads.size() <= kRuns) {
    // A heap of the runs' heads, the smallest on top; a run's end follows its head. The top's
    // next key takes its place and sinks to where it belongs.
    struct Run {
      uint64_t key;
      uint32_t end;
    };
    std::vector<Run> heap;
    for (size_t r = 0; r < heads.size(); ++r) heap.push_back({heads[r], ends[r]});
    auto after = [](const Run& x, const Run& y) { return x.key > y.key; };
    std::make_heap(heap.begin(), heap.end(), after);
    while (!heap.empty()) {
      const uint32_t e = uint32_t(heap[0].key & kEntry);
      row(e);
      Run top = heap[0];
      if (e + 1 < top.end) {
        top.key = by_address(e + 1);
      } else {
        top = heap.back();
        heap.pop_back();
        if (heap.empty()) break;
      }
      const size_t n = heap.size();
      size_t at = 0;
      for (size_t child = 1; child < n; child = 2 * at + 1) {
        if (child + 1 < n && heap[child + 1].key < heap[child].key) ++child;
        if (heap[child].key >= top.key) break;
        heap[at] = heap[child];
        at = child;
      }
      heap[at] = top;
    }
  } else {
    start();
    rows_by_address();
  }
  title("Symbols by name");
  start();
  if (count <= most) {
    rows_by_name(every, count);
  } else {
    // The names are cut into buckets by their first five bytes, at splitters drawn from every
    // few names so that a bucket holds half a batch or so, and each name's bucket is noted in
    // the bits of its kind the map may use. A batch then holds whole buckets, gathered by a look
    // at the kinds alone; a bucket larger than a batch is written as a table of its own.
    const size_t step = (count + most - 1) / most;
    batch.clear();
    for (uint32_t e = 0; e < count; e += uint32_t(step)) batch.push_back(chunk(labels.name(e), 0));
    std::sort(batch.begin(), batch.end());
    const size_t buckets = std::min<size_t>(kBuckets, (2 * count + most - 1) / most);
    uint64_t splitters[kBuckets];
    size_t cuts = 0;
    for (size_t j = 1; j < buckets; ++j) {
      const uint64_t v = batch[j * batch.size() / buckets];
      if (cuts == 0 || v != splitters[cuts - 1]) splitters[cuts++] = v;
    }
    uint32_t sizes[kBuckets] = {};
    for (uint32_t e = 0; e < count; ++e) {
      const uint64_t v = chunk(labels.name(e), 0);
      const size_t b = size_t(std::upper_bound(splitters, splitters + cuts, v) - splitters);
      kinds[e] = uint8_t((kinds[e] & kVariableKind) | b << 1);
      ++sizes[b];
    }
    for (size_t b = 0; b <= cuts;) {
      size_t last = b, total = sizes[b];
      while (last < cuts && total + sizes[last + 1] <= most) total += sizes[++last];
      const uint8_t low = uint8_t(b << 1), high = uint8_t(last << 1 | kVariableKind);
      if (total <= most) {
        // The names of these buckets are all the batch takes: they are read straight off the
        // kinds, none of them written yet.
        batch.clear();
        kinds.for_each(count, [&](size_t e, uint8_t k) {
          if (k >= low && k <= high)
            batch.push_back(chunk(labels.name(uint32_t(e)), 0) << kEntryBits | e);
        });
        std::sort(batch.begin(), batch.end());
        order_ties(0);
        write_batch();
      } else {
        rows_by_name([&](uint32_t e) { return kinds[e] >= low && kinds[e] <= high; }, total);
      }
      b = last + 1;
    }
  }
  out.flush();
}

}  // namespace korven
