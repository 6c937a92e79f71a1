#ifndef ZARNEL_PLATFORM_HOST_DOS_VIEW_H_
#define ZARNEL_PLATFORM_HOST_DOS_VIEW_H_

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/host/descriptors.h"
#include "platform/host/dos_alias.h"
#include "platform/host/listing_ahead.h"
#include "platform/host/local_time.h"

namespace zarnel::platform::host {

// What the run knew of an entry it deleted, so that a file put under the
// same DOS name again gets the same spelling, mode and owner.
struct GoneEntry {
  std::string host;
  std::string dos;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// One host directory as DOS sees it.
struct DirView {
  uint64_t dev = 0;
  uint64_t ino = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  DosNameTable names;
  // Further names the run gave entries (a typed "My New.txt" is found as
  // "MY NEW.TXT" though its DOS name is MYNEW~1.TXT): key -> host name.
  std::unordered_map<std::string, std::string> bound;
  std::unordered_map<std::string, GoneEntry> gone;     // by key
  std::unordered_map<std::string, std::string> typed;  // key -> spelling
  // Files the run created and closed here that are not yet on the disk.
  std::set<std::string> unsynced;
  // The directory itself, for syncing it and for operations relative to
  // it; not open until first needed.
  UniqueFd sync_fd;
  // Whether its file system keeps anything through a power loss (a RAM
  // disk does not, so nothing there is synced); -1 until first asked.
  int8_t lasting = -1;
  // A big directory is not read whole until a search or a name that
  // needs the whole listing (an alias) comes: until then names are learnt
  // one at a time, and complete is false.
  bool complete = true;
  std::string path;     // where it was last seen
  int64_t size = 0;     // its st_size, for guessing how many entries it has
  std::unordered_set<std::string> absent;  // keys known free, while partial
  // On the resolver's clock: when its times were last taken from the
  // disk, and when the run last changed it without taking them again
  // (none since: INT64_MIN).
  int64_t looked_ns = INT64_MIN;
  int64_t own_ns = INT64_MIN;

  DirView() = default;
  DirView(const DirView&) = delete;
  DirView& operator=(const DirView&) = delete;
  ~DirView() = default;

  // The host name and entry that a DOS name's key stands for, or null.
  const DosNameTable::Item* Lookup(const std::string& key) const;
};

// Every directory the run has looked at, by device and inode.
class ViewCache {
 public:
  // The view of the directory at path, whose lstat is st: read the first
  // time, read again (keeping the names of what stayed) when its times
  // show a change that was not ours. Null with errno set when unreadable.
  DirView* Get(const std::string& path, const struct stat& st);
  // Takes the directory's times after one of our own changes in it.
  void Touch(DirView& view, const std::string& path);
  // Reads a partial view's listing, keeping the names it gave; false with
  // errno set when the directory cannot be read.
  bool Complete(DirView& view);
  // Directories (host paths) a walk searches soon, the first soonest:
  // read ahead on up to threads threads.
  void ReadAhead(const std::vector<std::string>& paths, int threads) {
    ahead_.Add(paths, threads);
  }
  // For tests, the moment to change a directory once its listing was read
  // ahead; the walk itself only takes listings (Get).
  bool ReadAheadReady(const std::string& path) { return ahead_.Ready(path); }
  void StopReadingAhead() { ahead_.Stop(); }

 private:
  std::map<std::pair<uint64_t, uint64_t>, std::unique_ptr<DirView>> views_;
  ListingAhead ahead_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DOS_VIEW_H_
