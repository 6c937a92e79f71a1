#ifndef ZARNEL_PLATFORM_HOST_FILE_ID_SET_H_
#define ZARNEL_PLATFORM_HOST_FILE_ID_SET_H_

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace zarnel::platform::host {

// Files by device and inode: for each device (a run meets few) its inodes
// in one open-addressed table of 8-byte slots, where a tree's node would
// cost eight times that; a batch notes every file it makes. Inode 0 is no
// file, so it marks a free slot.
class FileIdSet {
 public:
  void Insert(uint64_t dev, uint64_t ino) {
    if (ino == 0) return;
    Inodes* inodes = Of(dev);
    if (!inodes) {
      devices_.emplace_back(dev, Inodes());
      inodes = &devices_.back().second;
    }
    if (inodes->Insert(ino)) ++count_;
  }

  bool Contains(uint64_t dev, uint64_t ino) const {
    const Inodes* inodes = Of(dev);
    return inodes && ino != 0 && inodes->Contains(ino);
  }

  size_t size() const { return count_; }

 private:
  class Inodes {
   public:
    bool Insert(uint64_t ino) {
      if (Contains(ino)) return false;
      if (8 * (count_ + 1) > 7 * slots_.size()) Grow();
      Place(ino);
      ++count_;
      return true;
    }
    bool Contains(uint64_t ino) const {
      if (slots_.empty()) return false;
      size_t mask = slots_.size() - 1;
      for (size_t i = Home(ino);; i = (i + 1) & mask) {
        if (slots_[i] == 0) return false;
        if (slots_[i] == ino) return true;
      }
    }

   private:
    size_t Home(uint64_t ino) const {
      uint64_t x = ino * 0x9E3779B97F4A7C15ull;
      return static_cast<size_t>((x ^ (x >> 29)) & (slots_.size() - 1));
    }
    void Place(uint64_t ino) {
      size_t mask = slots_.size() - 1;
      size_t i = Home(ino);
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = ino;
    }
    void Grow() {
      std::vector<uint64_t> old(slots_.empty() ? 64 : 2 * slots_.size());
      old.swap(slots_);
      for (uint64_t ino : old) {
        if (ino != 0) Place(ino);
      }
    }
    std::vector<uint64_t> slots_;  // a power of two in size, at most 7/8 full
    size_t count_ = 0;
  };

  Inodes* Of(uint64_t dev) {
    for (auto& [d, inodes] : devices_) {
      if (d == dev) return &inodes;
    }
    return nullptr;
  }
  const Inodes* Of(uint64_t dev) const {
    return const_cast<FileIdSet*>(this)->Of(dev);
  }

  std::vector<std::pair<uint64_t, Inodes>> devices_;
  size_t count_ = 0;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_FILE_ID_SET_H_
