// korven-dis on any bytes: the source it writes assembles back to the same image, without a
// diagnostic, and no statement it took for KORVEN's own had to be written as DB after all (the
// decoder's table agrees with the core). The first byte chooses the origin and the sweep.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assembler.h"
#include "tests/support/kept_run.h"
#include "tools/dis/disassembler.h"

namespace {

void check(bool ok, const char* what, const std::string& source) {
  if (ok) return;
  std::fprintf(stderr, "fuzz_disassemble: %s\n%s\n", what, source.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  korven::DisOptions options;
  const uint8_t mode = data[0];
  options.linear = (mode & 1) != 0;
  options.comments = (mode & 2) != 0;
  // The usual origin, none, and one where the addresses wrap inside the image.
  options.origin = (mode & 0x0C) == 0x04 ? 0 : (mode & 0x0C) == 0x08 ? 0xFFF0 : 0x100;
  ++data;
  --size;
  if (size > 0xFF00) size = 0xFF00;
  const korven::DisResult r = korven::disassemble(data, size, options);
  check(r.verified, "not verified", r.source);
  check(r.demoted == 0, "a statement the decoder took for KORVEN's own came out otherwise",
        r.source);
  auto a = std::make_unique<korven::Assembler>();
  a->in.open_memory(reinterpret_cast<const uint8_t*>(r.source.data()), r.source.size());
  const korven::testing::KeptRun back = korven::testing::run_kept(*a);
  check(back.image == std::string(reinterpret_cast<const char*>(data), size), "a different image",
        r.source);
  check(back.diagnostics.empty(), "diagnostics", r.source);
  return 0;
}
