#include "platform/host/entry_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {

int DirFd(DirView& view, const std::string& dir_path) {
  if (view.sync_fd.valid()) return view.sync_fd.get();
  UniqueFd fd(OpenDirectoryNoLinks(dir_path.c_str()));
  if (!fd.valid()) return -1;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return -1;
  if (uint64_t(st.st_dev) != view.dev || uint64_t(st.st_ino) != view.ino) {
    errno = ENOTDIR;  // another directory took its place: path not found
    return -1;
  }
  view.sync_fd = std::move(fd);
  return view.sync_fd.get();
}

int StatIn(DirView& view, const std::string& dir_path, const std::string& host,
           struct stat& st) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return fstatat(dfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW);
}

int OpenIn(DirView& view, const std::string& dir_path, const std::string& host,
           int flags, mode_t mode) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return OpenAtRetry(dfd, host.c_str(), flags, mode);
}

int CreateLockedIn(DirView& view, const std::string& dir_path,
                   const std::string& host, mode_t mode, bool& locked) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) {
    locked = false;
    return -1;
  }
  return CreateLockedAt(dfd, host, mode, locked);
}

#if defined(__linux__) && defined(O_TMPFILE)
namespace {

// Gives the unnamed file open as fd the name host in dfd. By its
// descriptor where the kernel lets the file's opener do that (Linux 6.10
// on, or with CAP_DAC_READ_SEARCH): the way through /proc costs a walk of
// /proc/self/fd/N, as much as the rest of a small file's create.
int LinkUnnamed(int fd, int dfd, const std::string& host) {
  static std::atomic<bool> by_descriptor{true};
  if (by_descriptor.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", dfd, host.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT) return -1;  // refused as the other way would be
  }
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  int linked = linkat(AT_FDCWD, self, dfd, host.c_str(), AT_SYMLINK_FOLLOW);
  // Refused by descriptor, allowed by /proc: so it stays.
  if (linked == 0) by_descriptor.store(false, std::memory_order_relaxed);
  return linked;
}

}  // namespace
#endif

int CreateLockedAt(int dfd, const std::string& host, mode_t mode,
                   bool& locked) {
  locked = false;
#if defined(__linux__) && defined(O_TMPFILE)
  int fd = OpenAtRetry(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    // Nobody else can reach an unnamed file: the lock cannot be refused.
    locked = RetryAfterSignal(
                 [&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0;
    // A test stands in for a host without /proc (a container, a chroot)
    // whose kernel links no file by its descriptor either.
    static const bool no_proc = std::getenv("ZARNEL_TEST_NO_PROC") != nullptr;
    int linked = no_proc ? (errno = ENOENT, -1) : LinkUnnamed(fd, dfd, host);
    if (linked == 0) return fd;
    int err = errno;
    close(fd);
    locked = false;  // that lock went with the unnamed file
    // No /proc to link through: the plain way below.
    if (err != ENOENT) {
      errno = err;
      return -1;
    }
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
#endif
  // Made by name: locked at once, before the file has anything in it; a
  // neighbour that took the lock in between leaves it to the caller.
  int named = OpenAtRetry(dfd, host.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                          mode);
  if (named >= 0)
    locked = RetryAfterSignal(
                 [&] { return flock(named, LOCK_EX | LOCK_NB); }) == 0;
  return named;
}

int UnlinkIn(DirView& view, const std::string& dir_path,
             const std::string& host) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return unlinkat(dfd, host.c_str(), 0);
}

namespace {

// A rename that never replaces: where the file system has no flag for it,
// a look first, then the move.
int RenameNoReplace(int afd, const std::string& from, int bfd,
                    const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(afd, from.c_str(), bfd, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (fstatat(bfd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(afd, from.c_str(), bfd, to.c_str());
}

}  // namespace

int RenameIn(DirView& a, const std::string& a_path, const std::string& host,
             DirView& b, const std::string& b_path,
             const std::string& spelling) {
  int afd = DirFd(a, a_path);
  int bfd = DirFd(b, b_path);
  if (afd < 0 || bfd < 0) return -1;
  return RenameNoReplace(afd, host, bfd, spelling);
}

int ExchangeIn(DirView& view, const std::string& dir_path, const std::string& a,
               const std::string& b) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return ExchangeAt(dfd, a, b);
}

int ExchangeAt(int dfd, const std::string& a, const std::string& b) {
#if defined(__linux__) && defined(RENAME_EXCHANGE)
  return renameat2(dfd, a.c_str(), dfd, b.c_str(), RENAME_EXCHANGE);
#else
  errno = EINVAL;
  return -1;
#endif
}

int ReplaceIn(DirView& view, const std::string& dir_path,
              const std::string& from, const std::string& to) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return renameat(dfd, from.c_str(), dfd, to.c_str());
}

int MoveIn(DirView& view, const std::string& dir_path, const std::string& from,
           const std::string& to) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return -1;
  return RenameNoReplace(dfd, from, dfd, to);
}

}  // namespace zarnel::platform::host
