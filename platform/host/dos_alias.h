#ifndef ZARNEL_PLATFORM_HOST_DOS_ALIAS_H_
#define ZARNEL_PLATFORM_HOST_DOS_ALIAS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/counted_text.h"
#include "platform/dos_devices.h"
#include "platform/host/key_table.h"

// How host names get their one DOS name. Pure: no system calls, so tests
// and fuzzers can drive it with any bytes.
namespace zarnel::platform::host {

// The lookup key of a DOS name or of a name the program passes: its
// 11-character form, so "readme.txt", "README.TXT" and "README.TXTX" (cut
// as DOS cuts it) all find the same entry.
std::string DosKey(std::string_view name);
// The name a key stands for: "README.TXT" for "README  TXT".
std::string NameOfKey(std::string_view key);

// The host name upper-cased when it is a plain 8.3 name (ASCII, valid
// characters, one dot at most, not a device, no leading dot); else empty.
std::string PlainDosName(std::string_view host_name);

// The group of an alias: up to 6 basis characters and up to 3 extension
// characters. Leading dots are not an extension's dot (".bashrc" is
// BASHRC); spaces and dots are dropped, other invalid bytes become "_".
struct AliasGroup {
  std::string basis;
  std::string ext;
  bool operator==(const AliasGroup&) const = default;
};
AliasGroup AliasGroupOf(std::string_view host_name);

// "BASIS~N.EXT", the basis shortened so that the name stays within 8
// characters; empty when n does not fit (n > 999999).
std::string AliasName(const AliasGroup& group, uint32_t n);

// Blocks of one size, carved from 64 KiB pieces and kept on a free list
// when given back: a directory of 100,000 entries takes its nodes without
// an allocation (and its overhead) each.
class NodePool {
 public:
  explicit NodePool(size_t size);
  ~NodePool();
  NodePool(const NodePool&) = delete;
  NodePool& operator=(const NodePool&) = delete;
  void* Take();
  void Give(void* block);
  size_t size() const { return size_; }

 private:
  struct Free {
    Free* next;
  };
  size_t size_;
  Free* free_ = nullptr;
  char* fresh_ = nullptr;
  char* fresh_end_ = nullptr;
  std::vector<char*> pieces_;
};

// The allocator of a table's nodes: single nodes from its own pool (made
// at the first, for the node's size), anything else as usual. Moved with
// its table.
template <typename T>
class PoolAllocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;

  PoolAllocator() : pool_(std::make_shared<std::unique_ptr<NodePool>>()) {}
  template <typename U>
  PoolAllocator(const PoolAllocator<U>& other) : pool_(other.pool_) {}

  T* allocate(size_t n) {
    if (n != 1) return std::allocator<T>().allocate(n);
    if (!*pool_) *pool_ = std::make_unique<NodePool>(sizeof(T));
    if ((*pool_)->size() != sizeof(T)) return std::allocator<T>().allocate(1);
    return static_cast<T*>((*pool_)->Take());
  }
  void deallocate(T* p, size_t n) {
    if (n == 1 && *pool_ && (*pool_)->size() == sizeof(T)) {
      (*pool_)->Give(p);
    } else {
      std::allocator<T>().deallocate(p, n);
    }
  }
  template <typename U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool_ == other.pool_;
  }

 private:
  template <typename U>
  friend class PoolAllocator;
  std::shared_ptr<std::unique_ptr<NodePool>> pool_;
};

// The DOS names of one directory. A fresh listing is named the same way
// every time (so an unchanged directory keeps its names from run to run);
// later additions never rename what is there, so a name holds for a run.
class DosNameTable {
 public:
  // In the node itself: a big directory has one for every entry.
  struct Entry {
    CountedText<12> dos;
    bool is_dir = false;
    bool seen = false;  // by a renewal under way (in the node's padding)
  };
  // Byte order, the first byte compared in line: in a big directory most
  // steps of a lookup differ there.
  struct HostOrder {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const {
      if (!a.empty() && !b.empty() && a[0] != b[0])
        return static_cast<unsigned char>(a[0]) <
               static_cast<unsigned char>(b[0]);
      return a < b;
    }
  };
  using Map =  // by host name
      std::map<std::string, Entry, HostOrder,
               PoolAllocator<std::pair<const std::string, Entry>>>;
  using Item = Map::value_type;  // a host name and its entry

  DosNameTable() = default;
  // The key index points into the entries: moved with them, never copied.
  DosNameTable(DosNameTable&&) = default;
  DosNameTable& operator=(DosNameTable&&) = default;
  DosNameTable(const DosNameTable&) = delete;
  DosNameTable& operator=(const DosNameTable&) = delete;

  // Names new host names as a fresh listing would: plain names first (the
  // smallest in byte order of names differing only in case), then aliases
  // in byte order. Host names already present are left alone.
  void AddListing(std::vector<std::pair<std::string, bool>> hosts);
  // The directory read again, entry by entry: those still there keep
  // their names, the others go at Finish, and newcomers are named around
  // them as AddListing does. Dropped unfinished, the table is as it was.
  class Renewal {
   public:
    explicit Renewal(DosNameTable& table) : table_(table) {}
    Renewal(const Renewal&) = delete;
    Renewal& operator=(const Renewal&) = delete;
    ~Renewal();
    void Saw(std::string_view host, bool is_dir);
    void Finish();

   private:
    DosNameTable& table_;
    std::vector<std::pair<std::string, bool>> newcomers_;
    std::vector<Entry*> turned_;  // a file now, or a directory now
    bool done_ = false;
  };
  // One new entry; returns its DOS name, empty when none can be made.
  std::string Add(const std::string& host, bool is_dir);
  // An entry under a given DOS name; false when that name is taken.
  bool Bind(const std::string& host, const std::string& dos, bool is_dir);
  void Remove(const std::string& host);

  // The name Add would give host now.
  std::string NaturalName(std::string_view host) const;

  const Entry* Find(std::string_view host) const;
  // The host name and entry holding a key, or null: one lookup for both.
  const Item* ItemOfKey(const std::string& key) const;
  const Map& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::string NextAlias(std::string_view host, uint32_t* n) const;
  // The first free alias of group g (and its key, when asked for).
  std::string NextAlias(const AliasGroup& g, const std::string& group_key,
                        uint32_t* n, std::string* key = nullptr) const;
  // Names host with the next alias of its group.
  std::string AddAlias(const std::string& host, bool is_dir);
  // Takes the entry out, its key and its alias number freed; the next.
  Map::iterator Forget(Map::iterator it);

  // The entries by key. They are std::map nodes, which stay where they
  // are until erased.
  Map entries_;
  KeyTable<const Item*> by_key_;
  // Per group: the smallest number that may be free.
  std::unordered_map<std::string, uint32_t> hint_;
  // A cut alias went ("ABCDE~10.TXT" may serve ABCDEX or ABCDEY): no
  // hint holds until the next alias is made, which drops them all.
  bool hints_doubtful_ = false;
  void DropDoubtfulHints();
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DOS_ALIAS_H_
