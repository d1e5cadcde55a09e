// One listing run: the core assembles the source with the recorder watching, the listing is
// written as the pass that writes the image runs, and the map from the label table at the end.
#include <cstdlib>
#include <memory>
#include <new>

#include "assembler.h"
#include "driver/memstream.h"
#include "listing/listing.h"
#include "listing/recorder.h"
#include "listing/render.h"

namespace korven {

namespace {

// Notes the source's last byte, for the count of lines, and hands each block on to the listing.
struct SourceEnd : BlockWatcher {
  BlockWatcher* next = nullptr;
  uint64_t end = 0;
  uint8_t last = 0;
  void leaving(const uint8_t* from, const uint8_t* to, uint64_t at) override {
    note(from, to, at);
    if (next) next->leaving(from, to, at);
  }
  void note(const uint8_t* from, const uint8_t* to, uint64_t at) {
    if (to > from && at + uint64_t(to - from) >= end) {
      end = at + uint64_t(to - from);
      last = to[-1];
    }
  }
};

// Runs the core on the source `a` has open, into `image` (null: no image is kept).
ListingSummary run(Assembler& a, const ListingOptions& options, std::FILE* image,
                   TextOut* listing_out, TextOut* map_out, std::string_view in_memory) {
  Memstream console, diagnostics;
  if (!console.file || !diagnostics.file) throw std::bad_alloc();
  std::unique_ptr<ListingWriter> writer;
  if (listing_out) writer = std::make_unique<ListingWriter>(*listing_out, a.in, a.out);
  Recorder recorder(options, a.label_view(), writer.get());
  // Pass 1 writes the image to leave statements out: a run without one runs pass 2 whole.
  if (!listing_out && image) recorder.allow_leaving_out();
  SourceEnd source_end;
  if (writer) {
    source_end.next = writer->source_watcher();
    a.out.watch(writer->image_watcher());
  }
  a.in.watch(&source_end);
  a.out.open(image);
  a.console = console.file;
  a.diagnostics = diagnostics.file;
  a.observer = &recorder;
  a.t = std::time(nullptr);
  const int code = a.assemble();
  a.observer = nullptr;
  a.in.watch(nullptr);
  a.out.watch(nullptr);
  ListingSummary summary;
  if (a.incomplete) {
    if (code == 2) throw std::bad_alloc();
    summary.read_failed = true;  // a part of a run is no listing
    return summary;
  }
  summary.image_failed = code != 0;
  summary.image_error = a.out.error();
  const Observer::End& end = recorder.end();
  summary.image_bytes = end.image;

  const std::string name = escaped_name(options.source_name);
  for (Recorder::Found& f : recorder.diagnostics()) {
    ListedDiagnostic d{f.line, f.error, std::move(f.message), std::string(), f.offset, 0};
    d.text.reserve(name.size() + d.message.size() + 32);
    char number[20];
    d.text.append(name).append(":").append(number, decimal(number, d.line));
    d.text.append(d.error ? ": error: " : ": warning: ").append(d.message);
    if (d.offset < in_memory.size()) {
      const size_t lf =
          d.offset == 0 ? std::string_view::npos : in_memory.rfind('\n', d.offset - 1);
      d.column = d.offset - (lf == std::string_view::npos ? 0 : lf + 1) + 1;
    }
    (d.error ? summary.errors : summary.warnings) += 1;
    summary.diagnostics.push_back(std::move(d));
  }

  if (writer) {
    if (writer->pass() == 0) {
      for (const ListedDiagnostic& d : summary.diagnostics) writer->add(d.line, d.error, d.message);
    }
    writer->finish(a.in, summary.errors, summary.warnings, summary.image_bytes);
    summary.lines = writer->lines();
    writer.reset();  // its blocks are given back before the map takes its room
  } else {
    // The lines are the line feeds, and the text after the last one if there is any.
    source_end.note(a.in.block(), a.in.end(), a.in.block_at());
    const uint64_t feeds = end.line - 1;
    summary.lines = feeds + (source_end.end != 0 && source_end.last != '\n' ? 1 : 0);
  }
  if (map_out) {
    write_map(*map_out, name, a.label_view(), recorder.kinds_for_map(a.label_view().size()),
              recorder.start(), summary.image_bytes);
  }
  return summary;
}

}  // namespace

ListingSummary assemble_listing(std::FILE* source, const ListingOptions& options,
                                const ListingFiles& files) {
  auto a = std::make_unique<Assembler>();
  if (!a->in.open_file(source) || a->in.failed()) {
    if (files.image) std::fclose(files.image);
    ListingSummary failed;
    failed.read_failed = true;
    return failed;
  }
  return run(*a, options, files.image, files.listing, files.map, std::string_view());
}

ListingRun assemble_listing(std::string_view source, const ListingOptions& options) {
  auto a = std::make_unique<Assembler>();
  ListingRun result;
  Memstream image;
  if (!image.file) throw std::bad_alloc();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  std::FILE* stream = image.file;
  image.file = nullptr;  // the run closes it
  {
    TextOut listing(&result.listing), map(&result.map);
    static_cast<ListingSummary&>(result) = run(*a, options, stream, &listing, &map, source);
  }
  // In memory the run can only fail for want of memory; a part of a run is no listing. A stream
  // in memory that cannot grow may also drop the bytes it still buffered when it is closed, and
  // its close reports no failure: the image holds every byte the run wrote, or none.
  if (result.read_failed || result.image_failed || image.size != a->out.count()) {
    throw std::bad_alloc();
  }
  result.image.assign(image.data, image.data + image.size);
  return result;
}

}  // namespace korven
