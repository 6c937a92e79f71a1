#ifndef ZARNEL_DRIVER_NAME_LIST_H_
#define ZARNEL_DRIVER_NAME_LIST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/conversion.h"
#include "driver/parallel_batch.h"
#include "support/file_names.h"

// The Unix form: any number of names beside the command tail, each an
// input; trees walked; a check that writes nothing.
namespace zarnel::driver {

using support::Path;

struct BatchSettings {
  bool check = false;      // nothing written: the files holding it listed
  bool recursive = false;  // directories walked to any depth
  // Files converted at once: the list below is laid out for it.
  int jobs = 1;
  // The routine's pure form, for files converted ahead of their turn.
  PureRoutine pure;
};

// How often the input holds what the conversion would take out, read
// from where the stream stands (its first block may be in the buffer) to
// byte_count bytes, or to the end of the source for 0.
using CountRoutine =
    std::function<int64_t(platform::TextStream& input, int64_t byte_count)>;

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
  // shown and the host's own name of the file.
  std::string ShownPathOf(size_t i) const;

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
};

// Directories a tree walk leaves out: those of version control.
bool IsLeftOutDirectory(std::string_view host_name);

// Finds the inputs of the listed names: a directory stands for its files
// (with recursive, at every level below, as a wildcard in the last part
// does); the program's own temporary files and, in a walk, the
// directories of version control are left out. A name that yields no file
// ends the run with "not found!".
void FindInputs(const std::vector<platform::ListedName>& names, bool recursive,
                InputList& inputs);

// The Unix form's entry, after the option check: every listed name an
// input, converted in place or, with check, counted; binaries are skipped.
// Without names, as ProcessArguments does, except that check counts
// standard input. True when a check found the character somewhere.
bool ProcessNameList(const BatchSettings& settings,
                     const ConversionRoutine& routine,
                     const CountRoutine& count);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_NAME_LIST_H_
