// korven-list's library on any input: the run ends, the sanitizers stay quiet, the image is the
// one korven writes, the listing reads back as the image, every diagnostic is one line, and the
// errors it counts are the core's.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assembler.h"
#include "listing/listing.h"
#include "tests/listing/listing_check.h"
#include "tests/support/kept_run.h"

namespace {

struct Korven {
  std::string image;
  uint64_t errors = 0, warnings = 0;
};

Korven assemble_with_korven(const std::string& source) {
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(source.data()), source.size());
  std::string image = korven::testing::run_kept(*a).image;
  return Korven{std::move(image), a->numerrors, a->numwarnings};
}

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_listing: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  korven::ListingOptions options;
  options.source_name = "fuzz.asm";
  const korven::ListingRun run = korven::assemble_listing(source, options);
  const Korven k = assemble_with_korven(source);
  check(std::string(run.image.begin(), run.image.end()) == k.image, "not korven's image");
  const std::string why = listing_check::check(source, run);
  if (!why.empty()) std::fprintf(stderr, "fuzz_listing: %s\n", why.c_str());
  check(why.empty(), "the listing does not read back as the image");
  uint64_t errors = 0;
  for (const korven::ListedDiagnostic& d : run.diagnostics) {
    check(d.text.find('\n') == std::string::npos, "a diagnostic over two lines");
    errors += d.error;
  }
  check(errors == run.errors && errors == k.errors, "the errors are not the core's");

  // As korven-list runs it, from files: pass 2 writes the image and the listing, and pass 3 is
  // followed in the shadow. Every result must be the one of the run in memory.
  std::FILE* in = std::tmpfile();
  std::FILE* image = std::tmpfile();
  check(in && image, "cannot open the files of a run");
  std::fwrite(data, 1, size, in);
  std::rewind(in);
  const int image_fd = dup(fileno(image));
  std::string listing, map;
  korven::ListingSummary files;
  {
    korven::TextOut listing_out(&listing), map_out(&map);
    files = korven::assemble_listing(in, options, {image, &listing_out, &map_out});
  }
  std::fclose(in);
  const std::string file_image = korven::testing::read_back(image_fd);
  close(image_fd);
  check(file_image == k.image, "from files: not korven's image");
  check(listing == run.listing, "from files: another listing");
  check(map == run.map, "from files: another map");
  check(files.diagnostics.size() == run.diagnostics.size(), "from files: other diagnostics");
  for (size_t d = 0; d < files.diagnostics.size(); ++d) {
    check(files.diagnostics[d].text == run.diagnostics[d].text, "from files: another diagnostic");
  }
  check(files.lines == run.lines, "from files: another count of lines");

  // With no listing asked for, pass 2 may leave out statements: the diagnostics and the map stay.
  for (const bool with_map : {false, true}) {
    in = std::tmpfile();
    image = std::tmpfile();
    check(in && image, "cannot open the files of a run");
    std::fwrite(data, 1, size, in);
    std::rewind(in);
    const int alone_fd = dup(fileno(image));
    std::string alone_map;
    korven::ListingSummary alone;
    {
      korven::TextOut map_out(&alone_map);
      alone =
          korven::assemble_listing(in, options, {image, nullptr, with_map ? &map_out : nullptr});
    }
    std::fclose(in);
    check(korven::testing::read_back(alone_fd) == k.image, "no listing: not korven's image");
    close(alone_fd);
    check(!with_map || alone_map == run.map, "no listing: another map");
    check(alone.diagnostics.size() == run.diagnostics.size(), "no listing: other diagnostics");
    for (size_t d = 0; d < alone.diagnostics.size(); ++d) {
      check(alone.diagnostics[d].text == run.diagnostics[d].text, "no listing: another diagnostic");
    }
    check(alone.lines == run.lines, "no listing: another count of lines");
  }
  return 0;
}
