#include "platform/host/durability.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/descriptors.h"
#include "platform/host/entry_calls.h"
#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

// A file gone since (renamed or deleted by someone else) has nothing left
// to sync under this name.
DosError FsyncIn(DirView& view, const std::string& dir_path,
                 const std::string& host) {
  UniqueFd fd(OpenIn(view, dir_path, host, O_RDONLY | kEntryOpenFlags));
  if (!fd.valid()) return kOk;
  return FsyncRetry(fd.get()) == 0 ? kOk : DosErrorOf(errno);
}

}  // namespace

bool Durability::Closed(DirView& view, const std::string& host, int fd) {
  // Kept open until it is synced: a reopen costs a path walk.
  bool kept = kept_fds_ < kMaxKeptFds &&
              view.unsynced.find(host) == view.unsynced.end();
  if (kept) ++kept_fds_;
  view.unsynced.emplace(host, kept ? fd : -1);
  return kept;
}

void Durability::Moved(DirView& from, const std::string& host, DirView& to,
                       const std::string& spelling) {
  auto it = from.unsynced.find(host);
  if (it == from.unsynced.end()) return;
  int kept_fd = it->second;
  from.unsynced.erase(it);
  to.unsynced[spelling] = kept_fd;
}

DosError Durability::SyncPending(DirView& view, const std::string& dir_path,
                                 const std::string& except) {
  Forget(view, except);
  if (view.unsynced.empty()) return kOk;
  for (auto it = view.unsynced.begin(); it != view.unsynced.end();) {
    DosError err = kOk;
    if (it->second >= 0) {
      if (FsyncRetry(it->second) != 0) err = DosErrorOf(errno);
      close(it->second);
      --kept_fds_;
    } else {
      err = FsyncIn(view, dir_path, it->first);
    }
    it = view.unsynced.erase(it);
    if (err != kOk) return err;
  }
  return SyncDirectory(view, dir_path);
}

void Durability::Forget(DirView& view, const std::string& host) {
  auto it = view.unsynced.find(host);
  if (it == view.unsynced.end()) return;
  if (it->second >= 0) {
    close(it->second);
    --kept_fds_;
  }
  view.unsynced.erase(it);
}

DosError Durability::SyncDirectory(DirView& view, const std::string& dir_path) {
  int fd = DirFd(view, dir_path);
  if (fd < 0) return DosErrorOf(errno);
  return FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
}

}  // namespace zarnel::platform::host
