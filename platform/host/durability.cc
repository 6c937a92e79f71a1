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

void Durability::Closed(DirView& view, const std::string& host) {
  view.unsynced.insert(host);
}

void Durability::Moved(DirView& from, const std::string& host, DirView& to,
                       const std::string& spelling) {
  if (from.unsynced.erase(host) != 0) to.unsynced.insert(spelling);
}

DosError Durability::SyncPending(DirView& view, const std::string& dir_path,
                                 const std::string& except) {
  view.unsynced.erase(except);
  if (view.unsynced.empty()) return kOk;
  if (!Lasting(view, dir_path)) {
    view.unsynced.clear();
    return kOk;
  }
  for (auto it = view.unsynced.begin(); it != view.unsynced.end();) {
    DosError err = FsyncIn(view, dir_path, *it);
    it = view.unsynced.erase(it);
    if (err != kOk) return err;
  }
  return SyncDirectory(view, dir_path);
}

DosError Durability::SyncDirectory(DirView& view, const std::string& dir_path) {
  if (!Lasting(view, dir_path)) return kOk;
  int fd = DirFd(view, dir_path);
  if (fd < 0) return DosErrorOf(errno);
  return FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
}

bool Durability::Lasting(DirView& view, const std::string& dir_path) {
  if (view.lasting >= 0) return view.lasting != 0;
#ifdef __linux__
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  int fd = DirFd(view, dir_path);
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
