// Writes benchmark data to standard output:
//   zarnel_bench_gen crlf|lf|binary BYTES [SEED]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_data.h"

// Writes generated data in blocks of up to 4 MiB. The generator keeps its place in an unfinished
// line between blocks, so the cuts leave no trace in the output.
int main(int argc, char** argv) {
  using zarnel::bench::DataKind;
  DataKind kind;
  if (argc < 3 || !zarnel::bench::ParseDataKind(argv[1], kind)) {
    std::fprintf(stderr, "usage: %s crlf|lf|binary BYTES [SEED]\n", argv[0]);
    return 2;
  }
  unsigned long long size = std::strtoull(argv[2], nullptr, 0);
  unsigned long long seed = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 1;
  zarnel::bench::DataGenerator gen(kind, seed);
  std::vector<char> block(4 << 20);
  while (size > 0) {
    // A size of 9 MiB goes out as 4, 4 and 1 MiB.
    size_t n = size < block.size() ? size : block.size();
    gen.Fill(block.data(), n);
    if (std::fwrite(block.data(), 1, n, stdout) != n) {
      std::perror("write");
      return 1;
    }
    size -= n;
  }
  // Flushing here lets a late write error reach the exit status.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
