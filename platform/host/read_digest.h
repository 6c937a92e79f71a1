#ifndef ZARNEL_PLATFORM_HOST_READ_DIGEST_H_
#define ZARNEL_PLATFORM_HOST_READ_DIGEST_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zarnel::platform::host {

// A digest of the bytes read from a file in order, the same however the
// reads cut them: so that the file under a name can be compared with what
// was read where its times cannot tell (a whole-second file system, a
// time put back). Not for adversaries who can see it, only for telling
// a changed text from the one read.
class ReadDigest {
 public:
  void Add(const char* p, size_t n) {
    bytes_ += int64_t(n);
    if (held_ > 0) {
      size_t take = n < kBlock - held_ ? n : kBlock - held_;
      std::memcpy(tail_ + held_, p, take);
      held_ += take;
      p += take;
      n -= take;
      if (held_ < kBlock) return;
      Mix(tail_);
      held_ = 0;
    }
    for (; n >= kBlock; p += kBlock, n -= kBlock) Mix(p);
    std::memcpy(tail_, p, n);
    held_ = n;
  }
  // The digest of everything added, its length included.
  uint64_t Value() const {
    char last[kBlock] = {};
    std::memcpy(last, tail_, held_);
    uint64_t lanes[kLanes];
    std::memcpy(lanes, lanes_, sizeof lanes);
    Mix(lanes, last);
    uint64_t h = uint64_t(bytes_);
    for (uint64_t lane : lanes) {
      h = (h ^ lane) * kPrime;
      h ^= h >> 29;
    }
    return h ^ (h >> 29);
  }
  int64_t bytes() const { return bytes_; }

 private:
  // Four words a step, each in a lane of its own: the lanes' multiplies
  // do not wait for one another, so a read costs a quarter of one chain.
  static constexpr size_t kLanes = 4;
  static constexpr size_t kBlock = 8 * kLanes;
  static constexpr uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  static void Mix(uint64_t* lanes, const char* p) {
    for (size_t i = 0; i < kLanes; ++i) {
      uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      lanes[i] = (lanes[i] ^ w) * kPrime;
      lanes[i] ^= lanes[i] >> 32;
    }
  }
  void Mix(const char* p) { Mix(lanes_, p); }

  uint64_t lanes_[kLanes] = {0x243F6A8885A308D3ull, 0x13198A2E03707344ull,
                             0xA4093822299F31D0ull, 0x082EFA98EC4E6C89ull};
  int64_t bytes_ = 0;
  char tail_[kBlock] = {};
  size_t held_ = 0;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_READ_DIGEST_H_
