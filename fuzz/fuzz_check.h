#ifndef ZARNEL_FUZZ_FUZZ_CHECK_H_
#define ZARNEL_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>

// An invariant of a fuzz target: a violation aborts, so libFuzzer keeps the
// input as a crash.
#define FUZZ_CHECK(cond)                                              \
  do {                                                                \
    if (!(cond)) {                                                    \
      std::fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, \
                   __LINE__, #cond);                                  \
      std::abort();                                                   \
    }                                                                 \
  } while (0)

#endif  // ZARNEL_FUZZ_FUZZ_CHECK_H_
