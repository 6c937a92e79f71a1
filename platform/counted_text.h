/*
 * Keeps short texts in fixed buffers, sets of byte codes in a bitset, and turns integers into
 * decimal text. The CountedText constructors that take a text go through Assign; Assign and Append
 * both clip to the room there is, so neither lets the size pass N. Bytes behind the size may be
 * leftovers and no terminator is kept, so a reader of data() needs size() as well.
 */
#ifndef ZARNEL_PLATFORM_COUNTED_TEXT_H_
#define ZARNEL_PLATFORM_COUNTED_TEXT_H_

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zarnel::platform {

// A length and at most N bytes. Assigning or appending more keeps the first
// N bytes: the cut is silent by design, so callers never re-implement it.
template <size_t N>
class CountedText {
 public:
  static constexpr size_t kCapacity = N;

  CountedText() = default;
  CountedText(std::string_view text) { Assign(text); }    // NOLINT: cuts
  CountedText(const char* text) { Assign(text); }         // NOLINT: cuts
  CountedText(const std::string& text) { Assign(text); }  // NOLINT: cuts
  template <size_t M>
  CountedText(const CountedText<M>& other) {  // NOLINT: cuts
    Assign(other.view());
  }

  void Assign(std::string_view text) {
    // The size is kept in 16 bits, so N must not exceed 65535.
    size_ = static_cast<uint16_t>(std::min(text.size(), N));
    // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
    if (size_ > 0) std::memcpy(data_.data(), text.data(), size_);
  }
  void Append(std::string_view text) {
    // With N 8 and size 6 the room is 2, so appending "TXT" adds "TX".
    size_t room = N - size_;
    size_t n = std::min(text.size(), room);
    if (n > 0) std::memcpy(data_.data() + size_, text.data(), n);
    size_ = static_cast<uint16_t>(size_ + n);
  }
  void Append(char c) {
    if (size_ < N) data_[size_++] = c;
  }
  template <size_t M>
  void Append(const CountedText<M>& other) {
    Append(other.view());
  }
  // Keeps the first n characters (n beyond the length changes nothing).
  void Truncate(size_t n) {
    if (n < size_) size_ = static_cast<uint16_t>(n);
  }
  void Clear() { size_ = 0; }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  char operator[](size_t i) const { return data_[i]; }
  char& operator[](size_t i) { return data_[i]; }
  // Needs a text that is not empty, since the index is size_ - 1.
  char back() const { return data_[size_ - 1]; }
  std::string_view view() const { return {data_.data(), size_}; }
  std::string str() const { return std::string(view()); }
  const char* data() const { return data_.data(); }

  template <size_t M>
  bool operator==(const CountedText<M>& other) const {
    return view() == other.view();
  }
  bool operator==(std::string_view other) const { return view() == other; }

 private:
  uint16_t size_ = 0;
  std::array<char, N> data_{};
};

template <size_t N>
CountedText<N> Concat(std::string_view a, std::string_view b) {
  CountedText<N> t(a);
  t.Append(b);
  return t;
}

// A set of 8-bit character codes.
class CharSet {
 public:
  CharSet() = default;
  CharSet(std::initializer_list<unsigned char> codes) {
    for (unsigned char c : codes) bits_.set(c);
  }
  // Without the cast, a code such as 0xE4 is negative where char is signed and would become an
  // index far beyond 255.
  bool Has(char c) const { return bits_.test(static_cast<unsigned char>(c)); }
  void Add(char c) { bits_.set(static_cast<unsigned char>(c)); }

 private:
  std::bitset<256> bits_;
};

// n in decimal, without leading blanks or zeros.
inline CountedText<20> DecimalText(int64_t n) {
  // Two digits a step.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233"
      "34353637383940414243444546474849505152535455565758596061626364656667"
      "6869707172737475767778798081828384858687888990919293949596979899";
  // Filled from the end. The longest result, -9223372036854775808, takes all 20 places.
  char digits[20];
  int i = sizeof digits;
  bool negative = n < 0;
  // Unsigned negation also works for the smallest int64_t, whose positive value the signed type
  // cannot hold.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(n) : n;
  // For -1205 the loop writes 05 and leaves 12, which the step after it writes before the sign is
  // put in front.
  while (u >= 100) {
    unsigned pair = static_cast<unsigned>(u % 100);
    u /= 100;
    i -= 2;
    std::memcpy(digits + i, kPairs + 2 * pair, 2);
  }
  if (u >= 10) {
    i -= 2;
    std::memcpy(digits + i, kPairs + 2 * u, 2);
  } else {
    digits[--i] = static_cast<char>('0' + u);
  }
  if (negative) digits[--i] = '-';
  return CountedText<20>(std::string_view(digits + i, sizeof digits - i));
}

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_COUNTED_TEXT_H_
