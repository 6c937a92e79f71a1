// The limit a filter is measured against: standard input to standard
// output through one 32 KiB buffer, each block stripped by the kernel the
// program itself would choose, nothing else around it.
//   strip_loop [BYTE]   (default 13)
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "app/strip_kernel.h"

int main(int argc, char** argv) {
  char strip = argc > 1 ? static_cast<char>(std::atoi(argv[1])) : '\r';
  static char in[32768];
  static char out[32768];
  for (;;) {
    ssize_t n = read(0, in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::perror("strip_loop: read");
      return 1;
    }
    if (n == 0) return 0;
    size_t m = zarnel::app::StripBlock(in, size_t(n), out, strip);
    for (size_t done = 0; done < m;) {
      ssize_t w = write(1, out + done, m - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        std::perror("strip_loop: write");
        return 1;
      }
      done += size_t(w);
    }
  }
}
