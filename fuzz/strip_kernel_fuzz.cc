// Every strip kernel this CPU runs against the one-byte loop.
//
// Invariants, for any bytes, strip byte, length and alignment:
// - each supported kernel, and StripBlock, writes what StripBlockScalar
//   writes and returns the same count;
// - none reads outside src or writes outside the n bytes of dst (the
//   buffers are exactly n bytes on the heap, so AddressSanitizer sees it);
// - no kernel writes more than n bytes or keeps a strip byte.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/strip_kernel.h"
#include "fuzz/fuzz_check.h"

namespace {

// A heap block of exactly n bytes, starting offset bytes into its
// allocation so that the kernels meet every alignment.
struct Block {
  Block(size_t n, size_t offset)
      : storage(new char[n + offset]), data(storage.get() + offset) {}
  std::unique_ptr<char[]> storage;
  char* data;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t size) {
  FuzzedDataProvider in(raw, size);
  const char strip = in.ConsumeIntegral<char>();
  const size_t src_offset = in.ConsumeIntegralInRange<size_t>(0, 63);
  const size_t dst_offset = in.ConsumeIntegralInRange<size_t>(0, 63);
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const size_t n = bytes.size();

  // The offset sits before the block, so its end stays at the redzone.
  Block src(n, src_offset);
  if (n > 0) std::memcpy(src.data, bytes.data(), n);

  Block want(n, 0);
  const size_t want_n =
      zarnel::app::StripBlockScalar(src.data, n, want.data, strip);
  FUZZ_CHECK(want_n <= n);
  for (size_t i = 0; i < want_n; ++i) FUZZ_CHECK(want.data[i] != strip);

  auto check = [&](zarnel::app::StripKernelFn run) {
    Block dst(n, dst_offset);
    const size_t got = run(src.data, n, dst.data, strip);
    FUZZ_CHECK(got == want_n);
    FUZZ_CHECK(std::memcmp(dst.data, want.data, got) == 0);
  };
  for (const zarnel::app::StripKernel& k : zarnel::app::StripKernels()) {
    if (k.supported) check(k.run);
  }
  check(zarnel::app::StripBlock);
  return 0;
}
