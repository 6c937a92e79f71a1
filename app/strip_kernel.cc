#include "app/strip_kernel.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZARNEL_X86_KERNELS 1
// The C library has asked the processor already, before main: asking it
// again costs a start-up more than the rest of a small file's run on a
// virtual machine, where each question traps to the hypervisor.
#if defined(__has_include)
#if __has_include(<sys/platform/x86.h>)
// The header is C: clang's C++ has no _Bool of its own.
#if defined(__clang__) && !defined(_Bool)
#define _Bool bool
#include <sys/platform/x86.h>
#undef _Bool
#else
#include <sys/platform/x86.h>
#endif
#define ZARNEL_LIBC_CPU_FEATURES 1
#endif
#endif
#endif

namespace zarnel::app {

size_t StripBlockScalar(const char* src, size_t n, char* dst, char strip) {
  char* d = dst;
  for (size_t i = 0; i < n; ++i) {
    if (src[i] != strip) *d++ = src[i];
  }
  return d - dst;
}

size_t StripBlockMemchr(const char* src, size_t n, char* dst, char strip) {
  char* d = dst;
  while (n > 0) {
    const void* hit = std::memchr(src, strip, n);
    size_t run = hit ? static_cast<const char*>(hit) - src : n;
    std::memcpy(d, src, run);
    d += run;
    if (!hit) break;
    src += run + 1;
    n -= run + 1;
  }
  return d - dst;
}

#ifdef ZARNEL_X86_KERNELS
namespace {

// For each mask of 8 bytes to drop: the pshufb control that packs the kept
// bytes to the front, and how many are kept.
struct PackTable {
  alignas(64) uint8_t control[256][8];
  uint8_t kept[256];
};

constexpr PackTable MakePackTable() {
  PackTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int b = 0; b < 8; ++b) {
      if (!(m & (1 << b))) t.control[m][k++] = static_cast<uint8_t>(b);
    }
    t.kept[m] = static_cast<uint8_t>(k);
    // The rest of the group is never read back; 0x80 gives zeros.
    for (; k < 8; ++k) t.control[m][k] = 0x80;
  }
  return t;
}

constexpr PackTable kPack = MakePackTable();

// Packs one group of 8 bytes at src by its drop mask. The store is 8 bytes
// at d, which never runs ahead of src's offset, so it stays inside dst.
__attribute__((target("ssse3"))) inline char* PackGroup(const char* src,
                                                        unsigned mask,
                                                        char* d) {
  __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src));
  __m128i c =
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.control[mask]));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(d), _mm_shuffle_epi8(v, c));
  return d + kPack.kept[mask];
}

// Whole groups of 8, then the last bytes one by one.
__attribute__((target("ssse3"))) inline size_t StripGroups(const char* src,
                                                           size_t n, char* d,
                                                           char strip) {
  const __m128i s = _mm_set1_epi8(strip);
  char* start = d;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i));
    unsigned m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, s)) & 0xff;
    d = PackGroup(src + i, m, d);
  }
  d += StripBlockScalar(src + i, n - i, d, strip);
  return d - start;
}

// A block of 16 or 32 bytes is written one of three ways: whole when it
// holds no strip byte; with few strip bytes (the common case in text), as
// one unaligned vector store per kept piece, each piece overwriting the
// tail of the one before; with many, group by group through the table.
// The piece stores read and write up to one vector past the block, which
// the loops keep inside src and dst by stopping two vectors before n.

__attribute__((target("ssse3"))) size_t StripBlockSsse3(const char* src,
                                                        size_t n, char* dst,
                                                        char strip) {
  const __m128i s = _mm_set1_epi8(strip);
  char* d = dst;
  size_t i = 0;
  for (; i + 32 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    unsigned m = _mm_movemask_epi8(_mm_cmpeq_epi8(v, s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    if (m == 0) {
      d += 16;
      continue;
    }
    unsigned rest = m & (m - 1);
    if (rest & (rest - 1)) {  // more than two
      d = PackGroup(src + i, m & 0xff, d);
      d = PackGroup(src + i + 8, m >> 8, d);
      continue;
    }
    unsigned from = 0;
    do {
      unsigned at = __builtin_ctz(m);
      d += at - from;
      from = at + 1;
      m &= m - 1;
      _mm_storeu_si128(
          reinterpret_cast<__m128i*>(d),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + from)));
    } while (m != 0);
    d += 16 - from;
  }
  d += StripGroups(src + i, n - i, d, strip);
  return d - dst;
}

__attribute__((target("avx2,popcnt"))) size_t StripBlockAvx2(const char* src,
                                                             size_t n,
                                                             char* dst,
                                                             char strip) {
  const __m256i s = _mm256_set1_epi8(strip);
  char* d = dst;
  size_t i = 0;
  for (; i + 64 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    uint32_t m = _mm256_movemask_epi8(_mm256_cmpeq_epi8(v, s));
    if (m == 0) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
      d += 32;
      continue;
    }
    if (_mm_popcnt_u32(m) > 4) {
      d = PackGroup(src + i, m & 0xff, d);
      d = PackGroup(src + i + 8, (m >> 8) & 0xff, d);
      d = PackGroup(src + i + 16, (m >> 16) & 0xff, d);
      d = PackGroup(src + i + 24, m >> 24, d);
      continue;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
    unsigned from = 0;
    do {
      unsigned at = __builtin_ctz(m);
      d += at - from;
      from = at + 1;
      m &= m - 1;
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(d),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + from)));
    } while (m != 0);
    d += 32 - from;
  }
  d += StripGroups(src + i, n - i, d, strip);
  return d - dst;
}

#define ZARNEL_AVX512_TARGET "avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"

__attribute__((target(ZARNEL_AVX512_TARGET))) size_t StripBlockAvx512(
    const char* src, size_t n, char* dst, char strip) {
  const __m512i s = _mm512_set1_epi8(strip);
  char* d = dst;
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    __m512i v = _mm512_loadu_si512(src + i);
    __mmask64 keep = _mm512_cmpneq_epi8_mask(v, s);
    _mm512_storeu_si512(d, _mm512_maskz_compress_epi8(keep, v));
    d += _mm_popcnt_u64(keep);
  }
  if (i < n) {
    // Masked loads and stores touch nothing outside their mask.
    __mmask64 live = _bzhi_u64(~uint64_t{0}, n - i);
    __m512i v = _mm512_maskz_loadu_epi8(live, src + i);
    __mmask64 keep = _mm512_mask_cmpneq_epi8_mask(live, v, s);
    uint64_t k = _mm_popcnt_u64(keep);
    _mm512_mask_storeu_epi8(d, _bzhi_u64(~uint64_t{0}, k),
                            _mm512_maskz_compress_epi8(keep, v));
    d += k;
  }
  return d - dst;
}

#ifdef ZARNEL_LIBC_CPU_FEATURES
bool HasSsse3() { return CPU_FEATURE_ACTIVE(SSSE3); }

bool HasAvx2() {
  return CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(POPCNT);
}

bool HasAvx512Vbmi2() {
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) &&
         CPU_FEATURE_ACTIVE(AVX512_VBMI2) && CPU_FEATURE_ACTIVE(BMI2) &&
         CPU_FEATURE_ACTIVE(POPCNT);
}
#else
bool HasSsse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

bool HasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

bool HasAvx512Vbmi2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi2") &&
         __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
}
#endif

}  // namespace
#endif  // ZARNEL_X86_KERNELS

namespace {

std::span<const StripKernel> BuildKernels() {
  static const auto kernels = [] {
    return std::array{
        StripKernel{"scalar", StripBlockScalar, true},
        StripKernel{"memchr", StripBlockMemchr, true},
#ifdef ZARNEL_X86_KERNELS
        StripKernel{"ssse3", StripBlockSsse3, HasSsse3()},
        StripKernel{"avx2", StripBlockAvx2, HasAvx2()},
        StripKernel{"avx512vbmi2", StripBlockAvx512, HasAvx512Vbmi2()},
#endif
    };
  }();
  return kernels;
}

const StripKernel& Choose() {
  static const StripKernel& chosen = [&]() -> const StripKernel& {
    auto kernels = BuildKernels();
    // The scalar loop is only the reference; memchr is the portable choice.
    const StripKernel* best = &kernels[1];
    for (const StripKernel& k : kernels.subspan(2)) {
      if (k.supported) best = &k;
    }
    return *best;
  }();
  return chosen;
}

size_t Resolve(const char* src, size_t n, char* dst, char strip);

std::atomic<StripKernelFn> chosen_run{Resolve};

size_t Resolve(const char* src, size_t n, char* dst, char strip) {
  StripKernelFn run = Choose().run;
  chosen_run.store(run, std::memory_order_relaxed);
  return run(src, n, dst, strip);
}

}  // namespace

std::span<const StripKernel> StripKernels() { return BuildKernels(); }

const StripKernel& ChosenStripKernel() { return Choose(); }

size_t StripBlock(const char* src, size_t n, char* dst, char strip) {
  return chosen_run.load(std::memory_order_relaxed)(src, n, dst, strip);
}

}  // namespace zarnel::app
