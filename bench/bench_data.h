#ifndef ZARNEL_BENCH_BENCH_DATA_H_
#define ZARNEL_BENCH_BENCH_DATA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zarnel::bench {

enum class DataKind { kCrlf, kLf, kBinary };

// Text of lines of 0 to 120 random printable ASCII characters ending in CR
// LF (or LF alone), or random bytes without Ctrl-Z, which would end a
// filter. Generated in pieces of any size; the same seed gives the same
// bytes whatever the pieces.
class DataGenerator {
 public:
  DataGenerator(DataKind kind, uint64_t seed) : kind_(kind), state_(seed) {}

  void Fill(char* out, size_t n) {
    if (kind_ == DataKind::kBinary) return FillBinary(out, n);
    while (n > 0) {
      if (pending_ == 0) StartLine();
      size_t m = n < pending_ ? n : pending_;
      std::memcpy(out, line_ + (line_size_ - pending_), m);
      out += m;
      n -= m;
      pending_ -= m;
    }
  }

 private:
  uint64_t Next() {  // splitmix64
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  void StartLine() {
    size_t len = Next() % 121;
    for (size_t i = 0; i < len; i += 8) {
      uint64_t r = Next();
      for (size_t j = 0; j < 8; ++j, r >>= 8) {
        line_[i + j] = static_cast<char>(' ' + ((r & 0xff) * 95 >> 8));
      }
    }
    size_t k = len;
    if (kind_ == DataKind::kCrlf) line_[k++] = '\r';
    line_[k++] = '\n';
    line_size_ = pending_ = k;
  }

  void FillBinary(char* out, size_t n) {
    for (size_t i = 0; i < n;) {
      uint64_t r = Next();
      for (size_t j = 0; j < 8 && i < n; ++j, ++i, r >>= 8) {
        char c = static_cast<char>(r & 0xff);
        out[i] = c == 26 ? 27 : c;
      }
    }
  }

  DataKind kind_;
  uint64_t state_;
  char line_[136] = {};
  size_t line_size_ = 0;
  size_t pending_ = 0;
};

inline bool ParseDataKind(std::string_view name, DataKind& kind) {
  if (name == "crlf")
    kind = DataKind::kCrlf;
  else if (name == "lf")
    kind = DataKind::kLf;
  else if (name == "binary")
    kind = DataKind::kBinary;
  else
    return false;
  return true;
}

}  // namespace zarnel::bench

#endif  // ZARNEL_BENCH_BENCH_DATA_H_
