#ifndef ZARNEL_DRIVER_INPUT_LIST_H_
#define ZARNEL_DRIVER_INPUT_LIST_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_codes.h"
#include "support/file_names.h"

namespace zarnel::driver {

using support::Path;

// Every input of a batch, found before the first is converted, in the
// order a one-at-a-time run takes them. An entry is 16 bytes and names its
// directory by number, so a runner can hand out files of different
// directories at once by index and still show their lines in this order.
class InputList {
 public:
  // dos: a directory part ("C:\SRC\"); shown: its host path as the user
  // would type it, empty or ending in a separator. The same directory as
  // the last one added is that one again.
  uint32_t AddDirectory(const Path& dos, std::string shown);
  size_t directories() const { return dirs_.size(); }
  void Add(uint32_t dir, std::string_view name);

  size_t size() const { return entries_.size(); }
  const Path& DirOf(size_t i) const { return dirs_[entries_[i].dir].dos; }
  Path NameOf(size_t i) const;
  Path PathOf(size_t i) const;
  // The host path of entry i as the user would type it: its directory as
  // shown and the host's own name of the file, or the last part of the
  // name as it was typed where the entry came from a name typed as it is
  // (another case, a link followed: the path typed still names the file).
  std::string ShownPathOf(size_t i) const;
  void KeepTypedName(size_t i, std::string typed);
  // True when entry i is a name typed as it is, not one of a batch.
  bool Typed(size_t i) const;

  // A directory of a walk that could not be read, left out: the first
  // such failure is the run's answer once every other input is done.
  void NoteUnread(platform::DosError error) {
    if (unread_ == 0) first_unread_ = error;
    ++unread_;
  }
  size_t unread() const { return unread_; }
  platform::DosError first_unread() const { return first_unread_; }

 private:
  struct Entry {
    uint32_t dir;
    char name[12];  // an 8.3 name, padded with NUL bytes
  };
  static_assert(sizeof(Entry) == 16);
  struct Directory {
    Path dos;
    std::string shown;
  };
  std::vector<Directory> dirs_;
  std::vector<Entry> entries_;
  // By entry, in the order of the entries; names typed as they are only.
  std::vector<std::pair<size_t, std::string>> typed_;
  size_t unread_ = 0;
  platform::DosError first_unread_ = platform::kOk;
};

// After entry i, where the next entry is in another directory (or none
// follows): the machine may let go of what it keeps open for i's.
void LeaveDoneDirectory(const InputList& inputs, size_t i);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_INPUT_LIST_H_
