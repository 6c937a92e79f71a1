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

// A number for each file by device and inode, as FileIdSet keeps them:
// 12 bytes a slot (the inode and its number side by side in two arrays),
// at most 7/8 full, so a run that meets a file again under any name pays
// about 16 bytes a file to know it.
class FileIdMap {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number of the file, or kNone.
  uint32_t Find(uint64_t dev, uint64_t ino) const {
    const Table* t = Of(dev);
    return t && ino != 0 ? t->Find(ino) : kNone;
  }
  // The file has number value from now on (a file once freed and its
  // inode given to another takes the new one).
  void Set(uint64_t dev, uint64_t ino, uint32_t value) {
    if (ino == 0) return;
    Table* t = Of(dev);
    if (!t) {
      devices_.emplace_back(dev, Table());
      t = &devices_.back().second;
    }
    t->Set(ino, value);
  }

 private:
  class Table {
   public:
    uint32_t Find(uint64_t ino) const {
      if (inos_.empty()) return kNone;
      size_t mask = inos_.size() - 1;
      for (size_t i = Home(ino);; i = (i + 1) & mask) {
        if (inos_[i] == 0) return kNone;
        if (inos_[i] == ino) return values_[i];
      }
    }
    void Set(uint64_t ino, uint32_t value) {
      if (8 * (count_ + 1) > 7 * inos_.size()) Grow();
      size_t mask = inos_.size() - 1;
      size_t i = Home(ino);
      while (inos_[i] != 0 && inos_[i] != ino) i = (i + 1) & mask;
      if (inos_[i] == 0) ++count_;
      inos_[i] = ino;
      values_[i] = value;
    }

   private:
    size_t Home(uint64_t ino) const {
      uint64_t x = ino * 0x9E3779B97F4A7C15ull;
      return static_cast<size_t>((x ^ (x >> 29)) & (inos_.size() - 1));
    }
    void Grow() {
      std::vector<uint64_t> inos(inos_.empty() ? 64 : 2 * inos_.size());
      std::vector<uint32_t> values(inos.size());
      inos.swap(inos_);
      values.swap(values_);
      size_t mask = inos_.size() - 1;
      for (size_t k = 0; k < inos.size(); ++k) {
        if (inos[k] == 0) continue;
        size_t i = Home(inos[k]);
        while (inos_[i] != 0) i = (i + 1) & mask;
        inos_[i] = inos[k];
        values_[i] = values[k];
      }
    }
    std::vector<uint64_t> inos_;  // a power of two in size, 0 for free
    std::vector<uint32_t> values_;
    size_t count_ = 0;
  };

  Table* Of(uint64_t dev) {
    for (auto& [d, t] : devices_) {
      if (d == dev) return &t;
    }
    return nullptr;
  }
  const Table* Of(uint64_t dev) const {
    return const_cast<FileIdMap*>(this)->Of(dev);
  }

  std::vector<std::pair<uint64_t, Table>> devices_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_FILE_ID_SET_H_
