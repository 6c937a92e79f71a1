#ifndef ZARNEL_APP_STRIP_KERNEL_H_
#define ZARNEL_APP_STRIP_KERNEL_H_

#include <cstddef>
#include <span>

namespace zarnel::app {

// Copies the n bytes at src to dst without the bytes equal to strip and
// returns the number written. dst has room for n bytes and is never written
// beyond them; src and dst do not overlap.
using StripKernelFn = size_t (*)(const char* src, size_t n, char* dst,
                                 char strip);

// The kernel chosen once for this CPU.
size_t StripBlock(const char* src, size_t n, char* dst, char strip);

// The one-byte loop every other kernel must equal.
size_t StripBlockScalar(const char* src, size_t n, char* dst, char strip);
// memchr and memcpy: the block loop for any CPU.
size_t StripBlockMemchr(const char* src, size_t n, char* dst, char strip);

struct StripKernel {
  const char* name;
  StripKernelFn run;
  bool supported;  // this CPU can run it
};

// Every kernel built into this binary, the portable ones first; the
// fastest supported one is what StripBlock runs.
std::span<const StripKernel> StripKernels();
const StripKernel& ChosenStripKernel();

}  // namespace zarnel::app

#endif  // ZARNEL_APP_STRIP_KERNEL_H_
