#ifndef ZARNEL_PLATFORM_HOST_READ_DIGEST_H_
#define ZARNEL_PLATFORM_HOST_READ_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarnel::platform::host {

// A digest of the bytes read from a file in order, the same however the
// reads cut them: so that the file under a name can be compared with what
// was read where its times cannot tell (a whole-second file system, a
// time put back). Eight bytes a step; not for adversaries who can see it,
// only for telling a changed text from the one read.
class ReadDigest {
 public:
  void Add(const char* p, size_t n) {
    bytes_ += int64_t(n);
    while (n > 0 && held_ > 0 && held_ < 8) {
      tail_[held_++] = *p++;
      --n;
    }
    if (held_ == 8) {
      Mix(tail_);
      held_ = 0;
    }
    for (; n >= 8; p += 8, n -= 8) Mix(p);
    for (; n > 0; --n) tail_[held_++] = *p++;
  }
  // The digest of everything added, its length included.
  uint64_t Value() const {
    char last[8] = {};
    std::memcpy(last, tail_, held_);
    uint64_t h = hash_;
    uint64_t w;
    std::memcpy(&w, last, 8);
    h = (h ^ w ^ uint64_t(bytes_)) * kPrime;
    return h ^ (h >> 29);
  }
  int64_t bytes() const { return bytes_; }

 private:
  static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  void Mix(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    hash_ = (hash_ ^ w) * kPrime;
    hash_ ^= hash_ >> 32;
  }

  uint64_t hash_ = 0x243F6A8885A308D3ull;
  int64_t bytes_ = 0;
  char tail_[8] = {};
  size_t held_ = 0;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_READ_DIGEST_H_
