#include "platform/host/durability.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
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
  if (!Lasting(view, dir_path)) {
    while (!view.unsynced.empty()) Forget(view, view.unsynced.begin()->first);
    return kOk;
  }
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
  int fd = Release(view, host);
  if (fd >= 0) close(fd);
}

DosError Durability::SyncDirectory(DirView& view, const std::string& dir_path) {
  if (!Lasting(view, dir_path)) return kOk;
  int fd = DirFd(view, dir_path);
  if (fd < 0) return DosErrorOf(errno);
  return FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
}

int Durability::Release(DirView& view, const std::string& host) {
  auto it = view.unsynced.find(host);
  if (it == view.unsynced.end()) return -1;
  int fd = it->second;
  if (fd >= 0) --kept_fds_;
  view.unsynced.erase(it);
  return fd;
}

bool Durability::Lasting(DirView& view, const std::string& dir_path) {
  if (view.lasting >= 0) return view.lasting != 0;
#ifdef __linux__
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  int fd = view.sync_fd >= 0 ? view.sync_fd : DirFd(view, dir_path);
  struct statfs fs;
  if (fd < 0 || fstatfs(fd, &fs) != 0) return true;  // unknown: it lasts
  auto type = static_cast<unsigned long>(fs.f_type);
  view.lasting = type == kTmpfs || type == kRamfs ? 0 : 1;
#else
  view.lasting = 1;
#endif
  return view.lasting != 0;
}

DosError Durability::SyncFileSystem(DirView& view, const std::string& dir_path,
                                    const std::vector<std::string>& files) {
  if (!Lasting(view, dir_path)) return kOk;
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return DosErrorOf(errno);
#ifdef __linux__
  // Writes out every dirty page and inode of the file system, commits its
  // journal or transaction where it has one, and flushes the disk's cache.
  if (RetryAfterSignal([&] { return syncfs(dfd); }) == 0) return kOk;
  if (errno != ENOSYS) return DosErrorOf(errno);
#endif
  for (const std::string& host : files) {
    if (DosError err = FsyncIn(view, dir_path, host)) return err;
  }
  return kOk;
}

}  // namespace zarnel::platform::host
