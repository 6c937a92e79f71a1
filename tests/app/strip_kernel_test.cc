/*
 * Holds each strip kernel that the CPU supports to the result of the scalar loop. RunKernel places
 * source and destination at chosen offsets, surrounds the destination with canary bytes and
 * returns the kernel's count and output. The parameterized tests go through the kernel table by
 * index, and a last test checks the kernel chosen for normal use.
 */
#include "app/strip_kernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zarnel::app {
namespace {

constexpr uint8_t kCanary = 0xA5;
constexpr size_t kGuard = 80;  // more than the widest store

// Bytes where the strip candidates and Ctrl-Z are frequent; `dense` in
// percent, so some inputs have whole vectors without a strip byte and some
// vectors that are nearly all strip bytes.
std::string RandomText(std::mt19937_64& rng, size_t n, int dense) {
  static const uint8_t kSpecial[] = {13, 10, 26, 0, 255};
  std::string s(n, '\0');
  for (char& c : s) {
    uint64_t r = rng();
    // Separate parts of one random number serve each choice: the remainder by 100 decides whether
    // the byte is special, bits from 8 up pick which, and bits from 16 up give an ordinary byte.
    // An ordinary byte may still equal a special one.
    c = static_cast<char>(static_cast<int>(r % 100) < dense
                              ? kSpecial[(r >> 8) % 5]
                              : static_cast<uint8_t>(r >> 16));
  }
  return s;
}

struct Outcome {
  size_t written;
  std::string out;
};

// Runs a kernel with src ending exactly at its allocation (so a sanitizer
// sees any read past it) and canaries on both sides of dst's n bytes.
Outcome RunKernel(StripKernelFn run, const std::string& text, size_t src_offset,
                  size_t dst_offset, char strip) {
  const size_t n = text.size();
  // The offset shifts the start of the text within the allocation and leaves no spare byte after
  // its end.
  std::vector<char> src(src_offset + n);
  std::copy(text.begin(), text.end(), src.begin() + src_offset);
  std::vector<uint8_t> dst(kGuard + dst_offset + n + kGuard, kCanary);
  char* d = reinterpret_cast<char*>(dst.data()) + kGuard + dst_offset;

  size_t written = run(src.data() + src_offset, n, d, strip);

  for (size_t i = 0; i < kGuard + dst_offset; ++i) {
    EXPECT_EQ(dst[i], kCanary) << "written before dst at " << i;
  }
  // The limit is dst + n, not dst + written: a kernel may store whole vectors and leave leftovers
  // between the two, but nothing beyond n.
  for (size_t i = kGuard + dst_offset + n; i < dst.size(); ++i) {
    EXPECT_EQ(dst[i], kCanary)
        << "written past dst + n at +" << i - (kGuard + dst_offset + n);
  }
  // Leftovers after the written bytes are not compared. The minimum keeps a count that is too
  // large from reading past the destination.
  return {written, std::string(d, std::min(written, n))};
}

class StripKernelTest : public ::testing::TestWithParam<size_t> {
 protected:
  // The parameter is an index into StripKernels(). Skipping here keeps the test body from running
  // instructions that the CPU lacks.
  void SetUp() override {
    kernel_ = &StripKernels()[GetParam()];
    if (!kernel_->supported)
      GTEST_SKIP() << kernel_->name << " not on this CPU";
  }
  const StripKernel* kernel_ = nullptr;
};

TEST_P(StripKernelTest, EqualsTheScalarLoopOnRandomInputs) {
  // Fixed per kernel, so a failing input comes back on the next run.
  std::mt19937_64 rng(20240611 + GetParam());
  // Lengths at and around multiples of 8, 16, 32 and 64 reach the change from whole blocks to the
  // remaining tail; the random ones go up to 5000.
  std::vector<size_t> lengths = {0,  1,  2,  7,  8,   9,   15,  16,   17,
                                 24, 31, 32, 33, 40,  48,  56,  63,   64,
                                 65, 72, 95, 96, 127, 128, 129, 1023, 1024};
  for (int i = 0; i < 1500; ++i) lengths.push_back(rng() % 5001);
  // 0 and 255 are the ends of the byte range, where a signed and an unsigned view of char differ.
  const char kStrips[] = {13, 10, 0, static_cast<char>(255)};
  const int kDensity[] = {0, 2, 30, 90, 100};

  for (size_t n : lengths) {
    for (char strip : kStrips) {
      int dense = kDensity[rng() % 5];
      std::string text = RandomText(rng, n, dense);
      size_t src_offset = rng() % 64, dst_offset = rng() % 64;
      SCOPED_TRACE(::testing::Message()
                   << kernel_->name << " n=" << n << " strip="
                   << int{static_cast<uint8_t>(strip)} << " dense=" << dense
                   << " src+" << src_offset << " dst+" << dst_offset);
      Outcome want = RunKernel(StripBlockScalar, text, 0, 0, strip);
      Outcome got =
          RunKernel(kernel_->run, text, src_offset, dst_offset, strip);
      ASSERT_EQ(got.written, want.written);
      ASSERT_EQ(got.out, want.out);
      // The canary checks in RunKernel do not end the test by themselves, so this stops after the
      // first bad input instead of repeating the report for thousands more.
      if (HasFailure()) return;
    }
  }
}

TEST_P(StripKernelTest, DropsExactlyTheStripByte) {
  // Neighbours of the strip byte in value, and all-strip and no-strip runs
  // of vector widths.
  struct Case {
    std::string in;
    char strip;
    std::string want;
  };
  // 100 bytes hold a full 64-byte block and a tail of 36.
  const std::string kAll(100, '\r');
  const std::string kNone(100, 'x');
  const Case kCases[] = {
      {"a\r\nb\r\n", '\r', "a\nb\n"},
      {"a\r\nb\r\n", '\n', "a\rb\r"},
      {"\x0c\r\x0e\x1a", '\r', "\x0c\x0e\x1a"},
      {std::string("\0\x01\xff\0", 4), '\0', "\x01\xff"},
      {"\xfe\xff\x7f\x80", '\xff', "\xfe\x7f\x80"},
      {kAll, '\r', ""},
      {kNone, '\r', kNone},
      {kNone + "\r" + kNone, '\r', kNone + kNone},
  };
  for (const Case& c : kCases) {
    Outcome got = RunKernel(kernel_->run, c.in, 0, 0, c.strip);
    EXPECT_EQ(got.out, c.want) << kernel_->name << " on " << c.in.size();
    EXPECT_EQ(got.written, c.want.size());
  }
}

// The names become part of the test names, so each must be unique and made of letters, digits or
// underscores.
std::string KernelName(const ::testing::TestParamInfo<size_t>& info) {
  return StripKernels()[info.param].name;
}

INSTANTIATE_TEST_SUITE_P(AllKernels, StripKernelTest,
                         ::testing::Range<size_t>(0, StripKernels().size()),
                         KernelName);

TEST(StripBlockTest, RunsASupportedBlockKernel) {
  const StripKernel& chosen = ChosenStripKernel();
  EXPECT_TRUE(chosen.supported);
  // The chosen kernel must not be the scalar loop, which would otherwise be compared with itself
  // below.
  EXPECT_NE(chosen.run, StripBlockScalar);
  std::mt19937_64 rng(7);
  std::string text = RandomText(rng, 3000, 5);
  Outcome want = RunKernel(StripBlockScalar, text, 0, 0, '\r');
  // The odd offsets 3 and 5 leave source and destination aligned differently.
  Outcome got = RunKernel(StripBlock, text, 3, 5, '\r');
  EXPECT_EQ(got.written, want.written);
  EXPECT_EQ(got.out, want.out);
}

}  // namespace
}  // namespace zarnel::app
