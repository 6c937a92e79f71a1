#ifndef ZARNEL_PLATFORM_HOST_DURABILITY_H_
#define ZARNEL_PLATFORM_HOST_DURABILITY_H_

#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/dos_view.h"

namespace zarnel::platform::host {

// When the files the run creates reach the disk. A created and closed file
// is synced, with its directory, before an entry of that directory goes
// away (the file that takes an old one's place is on the disk before the
// old one is gone); a rename syncs the directories it changed. The
// replacements in place keep their own order (replacement.h) with the
// flushes below.
class Durability {
 public:
  // Notes a file created in view and closed now.
  void Closed(DirView& view, const std::string& host);
  // Notes that the entry host of from is now spelling in to.
  void Moved(DirView& from, const std::string& host, DirView& to,
             const std::string& spelling);
  // Puts the files created and closed in view on the disk, but except,
  // with the directory.
  DosError SyncPending(DirView& view, const std::string& dir_path,
                       const std::string& except);
  // The directory's own entries on the disk.
  DosError SyncDirectory(DirView& view, const std::string& dir_path);

  // False where nothing outlives a power loss (tmpfs, ramfs): there the
  // order in which things reach the disk means nothing and costs nothing.
  bool Lasting(DirView& view, const std::string& dir_path);
  // Each of fds on the disk, with the disk's cache flushed (fsync): a new
  // file's data, size, blocks, mode, owner, times and attributes; a
  // directory's entries. Only these files: what other programs wrote is
  // theirs to flush. Several are flushed at once, so that a journal commits
  // many of them together. On a failure, the index of one file that
  // failed goes to failed, its reason to errno.
  static DosError Flush(const std::vector<int>& fds, size_t& failed);
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DURABILITY_H_
