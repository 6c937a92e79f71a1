#include "platform/host/entry_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {
namespace {

int RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from.c_str(), to.c_str());
}

}  // namespace

int DirFd(DirView& view, const std::string& dir_path) {
  if (view.sync_fd >= 0) return view.sync_fd;
  UniqueFd fd(OpenRetry(dir_path.c_str(), kDirOpenFlags));
  if (!fd.valid()) return -1;
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || uint64_t(st.st_dev) != view.dev ||
      uint64_t(st.st_ino) != view.ino)
    return -1;
  view.sync_fd = fd.release();
  return view.sync_fd;
}

int StatIn(DirView& view, const std::string& dir_path, const std::string& host,
           struct stat& st) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return lstat(Join(dir_path, host).c_str(), &st);
  return fstatat(dfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

int OpenIn(DirView& view, const std::string& dir_path, const std::string& host,
           int flags, mode_t mode) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return OpenRetry(Join(dir_path, host).c_str(), flags, mode);
  return OpenAtRetry(dfd, host.c_str(), flags, mode);
}

int UnlinkIn(DirView& view, const std::string& dir_path,
             const std::string& host) {
  int dfd = DirFd(view, dir_path);
  return dfd >= 0 ? unlinkat(dfd, host.c_str(), 0)
                  : unlink(Join(dir_path, host).c_str());
}

int RenameIn(Place& a, Place& b, const std::string& spelling) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  int afd = DirFd(*a.dir, a.dir_path);
  int bfd = DirFd(*b.dir, b.dir_path);
  if (afd >= 0 && bfd >= 0) {
    if (renameat2(afd, a.host.c_str(), bfd, spelling.c_str(),
                  RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
  }
#endif
  return RenameNoReplace(a.HostPath(), Join(b.dir_path, spelling));
}

}  // namespace zarnel::platform::host
