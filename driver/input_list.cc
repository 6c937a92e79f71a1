/*
 * Keeps a batch's inputs as small fixed-size entries that point into a table of directories, and
 * rebuilds names and paths from them on request. A directory is added first, and the number it
 * gets goes into each entry added for it.
 */
#include "driver/input_list.h"

#include <algorithm>
#include <cstring>

#include "platform/runtime.h"

namespace zarnel::driver {

using platform::Dos;

uint32_t InputList::AddDirectory(const Path& dos, std::string shown) {
  // Names listed one by one (find -exec ... {} +) come a directory at a
  // time: each of them is one entry, not a directory too.
  if (!dirs_.empty() && dirs_.back().dos == dos && dirs_.back().shown == shown)
    return static_cast<uint32_t>(dirs_.size() - 1);
  // The same directory under another shown spelling, say "src/" and then "./src/", gets a second
  // number, so each entry keeps its own spelling.
  dirs_.push_back({dos, std::move(shown)});
  return static_cast<uint32_t>(dirs_.size() - 1);
}

void InputList::Add(uint32_t dir, std::string_view name) {
  Entry e{dir, {}};
  std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
  entries_.push_back(e);
}

Path InputList::NameOf(size_t i) const {
  const char* name = entries_[i].name;
  // A full name such as GRAPHICS.PAS fills all 12 bytes and leaves no NUL, so the array's size
  // must bound the length.
  return Path(std::string_view(name, strnlen(name, sizeof entries_[i].name)));
}

Path InputList::PathOf(size_t i) const {
  Path path = DirOf(i);
  path.Append(NameOf(i).view());
  return path;
}

bool InputList::Typed(size_t i) const {
  auto typed = std::lower_bound(
      typed_.begin(), typed_.end(), i,
      [](const auto& kept, size_t index) { return kept.first < index; });
  return typed != typed_.end() && typed->first == i;
}

std::string InputList::ShownPathOf(size_t i) const {
  auto typed = std::lower_bound(
      typed_.begin(), typed_.end(), i,
      [](const auto& kept, size_t index) { return kept.first < index; });
  const std::string& dir = dirs_[entries_[i].dir].shown;
  if (typed != typed_.end() && typed->first == i) return dir + typed->second;
  return dir + Dos().HostEntryName(PathOf(i).view());
}

// Calls must come with rising i: the pair is appended without sorting, and Typed and ShownPathOf
// find it by binary search.
void InputList::KeepTypedName(size_t i, std::string typed) {
  typed_.emplace_back(i, std::move(typed));
}

void LeaveDoneDirectory(const InputList& inputs, size_t i) {
  // Paths are compared, not directory numbers, so two numbers for one directory in a row don't end
  // it early.
  if (i + 1 < inputs.size() && inputs.DirOf(i + 1) == inputs.DirOf(i)) return;
  Dos().LeaveDirectory(inputs.DirOf(i).view());
}

}  // namespace zarnel::driver
