// Throughput of the strip kernels, in cache and out of it, with memcpy as
// the peer measured in the same run:
//   strip_kernel_bench [--big=MIB] [--small=KIB] [--call=BYTES]
// Calls are --call bytes long (default 1024, the conversion's longest run
// between two progress reports).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/strip_kernel.h"
#include "bench/bench_data.h"

namespace {

using zarnel::app::StripKernelFn;
using zarnel::bench::DataGenerator;
using zarnel::bench::DataKind;

// Has the signature of a kernel and ignores the strip character, so the baseline goes through the
// same function pointer and the same call lengths as the kernels it is compared with.
size_t Memcpy(const char* src, size_t n, char* dst, char) {
  std::memcpy(dst, src, n);
  return n;
}

struct Data {
  const char* name;
  DataKind kind;
  char strip;
};

// The cases differ in how often a byte is dropped: once a line for the crlf rows, never for "lf
// /cr", and about once in 256 bytes for binary.
const Data kData[] = {
    {"crlf /cr", DataKind::kCrlf, '\r'},
    {"crlf /lf", DataKind::kCrlf, '\n'},
    {"lf /cr", DataKind::kLf, '\r'},
    {"binary /cr", DataKind::kBinary, '\r'},
};

// Storing the written total in a volatile keeps the results of the timed calls in use, so the
// compiler cannot discard them.
volatile size_t sink;

// Best GiB/s of a few passes over src, each pass at least min_seconds.
double Measure(StripKernelFn run, const std::vector<char>& src,
               std::vector<char>& dst, char strip, size_t call,
               double min_seconds) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  for (int rep = 0; rep < 3; ++rep) {
    size_t bytes = 0, written = 0;
    auto start = Clock::now();
    double seconds;
    // The time is tested after a pass, so a min_seconds of 0 still gives exactly one full pass.
    do {
      for (size_t i = 0; i < src.size(); i += call) {
        // The last call takes the remainder: 2,500 bytes in calls of 1,024 run as 1,024, 1,024 and
        // 452.
        size_t n = std::min(call, src.size() - i);
        // Output lands at the offset of its input and is not packed together, so a dst as large as
        // src is enough for every call.
        written += run(src.data() + i, n, dst.data() + i, strip);
      }
      // Throughput counts bytes read, not bytes kept, which makes kernels and memcpy comparable.
      bytes += src.size();
      seconds = std::chrono::duration<double>(Clock::now() - start).count();
    } while (seconds < min_seconds);
    sink = written;
    best = std::max(best, bytes / seconds / (1 << 30));
  }
  return best;
}

size_t Flag(int argc, char** argv, const char* name, size_t fallback) {
  size_t len = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    // For "--big=64" the name is 5 characters, index 5 must be '=' and the number starts at index
    // 6. The first match wins.
    if (std::strncmp(argv[i], name, len) == 0 && argv[i][len] == '=') {
      return std::strtoull(argv[i] + len + 1, nullptr, 0);
    }
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t big = Flag(argc, argv, "--big", 1024) << 20;
  const size_t small = Flag(argc, argv, "--small", 128) << 10;
  // At least 1, because a call length of 0 would never advance the loop in Measure.
  const size_t call = std::max<size_t>(1, Flag(argc, argv, "--call", 1024));

  struct Entry {
    std::string name;
    StripKernelFn run;
  };
  // memcpy must stay first: its row sets the peer figures that the rows after it divide by.
  std::vector<Entry> entries = {{"memcpy", Memcpy}};
  for (const auto& k : zarnel::app::StripKernels()) {
    if (!k.supported) continue;
    std::string name = k.name;
    // Compared by address, so the mark depends on ChosenStripKernel returning an element of this
    // same table.
    if (&k == &zarnel::app::ChosenStripKernel()) name += "*";
    entries.push_back({name, k.run});
  }

  std::printf(
      "GiB/s, in cache %zu KiB, out of cache %zu MiB, calls of %zu "
      "bytes; x = ratio to memcpy; * = chosen\n",
      small >> 10, big >> 20, call);
  std::printf("%-12s %-11s %9s %7s %9s %7s\n", "kernel", "data", "in", "x",
              "out", "x");
  for (const Data& d : kData) {
    std::vector<char> src(big), dst(big);
    DataGenerator(d.kind, 1).Fill(src.data(), src.size());
    std::memset(dst.data(), 0, dst.size());
    std::vector<char> small_src(src.begin(), src.begin() + small);
    std::vector<char> small_dst(small);
    double peer_in = 0, peer_out = 0;
    for (const Entry& e : entries) {
      // One pass over the small buffer is too short to time well, so it repeats for 0.2 s; the big
      // buffer gets single passes.
      double in = Measure(e.run, small_src, small_dst, d.strip, call, 0.2);
      double out = Measure(e.run, src, dst, d.strip, call, 0.0);
      if (e.run == Memcpy) peer_in = in, peer_out = out;
      std::printf("%-12s %-11s %9.2f %7.2f %9.2f %7.2f\n", e.name.c_str(),
                  d.name, in, in / peer_in, out, out / peer_out);
    }
  }
  return 0;
}
