#ifndef ZARNEL_PLATFORM_HOST_KEY_TABLE_H_
#define ZARNEL_PLATFORM_HOST_KEY_TABLE_H_

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace zarnel::platform::host {

// Values by DOS key (DosKey's 11 bytes), each key in its slot of one
// open-addressed table: a lookup of a big directory's key reads one slot,
// where a hash map's node costs a bucket, a node and an allocation. A key
// of more than 11 bytes is none of these: it is never found or kept.
template <typename V>
class KeyTable {
 public:
  const V* Find(std::string_view key) const {
    const Slot* s = Seek(key);
    return s ? &s->value : nullptr;
  }
  V* Find(std::string_view key) {
    return const_cast<V*>(std::as_const(*this).Find(key));
  }
  bool Contains(std::string_view key) const { return Seek(key) != nullptr; }

  // The value under key, value-initialised when it was not there.
  V& operator[](std::string_view key) {
    if (V* v = Find(key)) return *v;
    uint64_t head;
    uint32_t tail;
    if (!Pack(key, head, tail)) {
      spare_ = V();
      return spare_;
    }
    return Put(head, tail, V()).value;
  }

  // False (and nothing changed) when key is there or cannot be kept.
  bool Insert(std::string_view key, V value) {
    uint64_t head;
    uint32_t tail;
    if (!Pack(key, head, tail) || Seek(key)) return false;
    Put(head, tail, std::move(value));
    return true;
  }

  void Erase(std::string_view key) {
    const Slot* found = Seek(key);
    if (!found) return;
    // Later members of its run move back into the gap, so that each stays
    // reachable from its home slot without markers of removal.
    size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(found - slots_.data());
    for (size_t j = (i + 1) & mask; slots_[j].tail != 0; j = (j + 1) & mask) {
      size_t home = Home(slots_[j].head, slots_[j].tail);
      bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = std::move(slots_[j]);
      i = j;
    }
    slots_[i] = Slot();
    --count_;
  }

  size_t size() const { return count_; }

 private:
  struct Slot {
    uint64_t head = 0;  // the key's first 8 bytes
    uint32_t tail = 0;  // the rest, and its length + 1 in the top byte
    V value{};
  };

  static bool Pack(std::string_view key, uint64_t& head, uint32_t& tail) {
    if (key.size() > 11) return false;
    char bytes[12] = {};
    std::memcpy(bytes, key.data(), key.size());
    std::memcpy(&head, bytes, 8);
    tail = 0;
    std::memcpy(&tail, bytes + 8, 3);
    tail |= uint32_t(key.size() + 1) << 24;
    return true;
  }

  size_t Home(uint64_t head, uint32_t tail) const {
    uint64_t x = (head ^ (uint64_t{tail} << 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>((x ^ (x >> 31)) >> shift_);
  }

  const Slot* Seek(std::string_view key) const {
    uint64_t head;
    uint32_t tail;
    if (slots_.empty() || !Pack(key, head, tail)) return nullptr;
    size_t mask = slots_.size() - 1;
    for (size_t i = Home(head, tail);; i = (i + 1) & mask) {
      const Slot& s = slots_[i];
      if (s.tail == 0) return nullptr;
      if (s.head == head && s.tail == tail) return &s;
    }
  }

  Slot& Put(uint64_t head, uint32_t tail, V value) {
    if (8 * (count_ + 1) > 7 * slots_.size()) Grow();
    size_t mask = slots_.size() - 1;
    size_t i = Home(head, tail);
    while (slots_[i].tail != 0) i = (i + 1) & mask;
    slots_[i] = Slot{head, tail, std::move(value)};
    ++count_;
    return slots_[i];
  }

  // Twice the slots. A big directory has a slot for every name, so the
  // table fills up to seven eighths: a miss still reads only a few cache
  // lines.
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    size_t mask = slots_.size() - 1;
    for (Slot& s : old) {
      if (s.tail == 0) continue;
      size_t i = Home(s.head, s.tail);
      while (slots_[i].tail != 0) i = (i + 1) & mask;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;  // a power of two in size, at most 7/8 full
  size_t count_ = 0;
  int shift_ = 64;
  V spare_{};  // what operator[] gives for a key that cannot be kept
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_KEY_TABLE_H_
