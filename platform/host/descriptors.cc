/*
 * Opens and syncs descriptors, repeating calls that a signal interrupted and making each open
 * close-on-exec. A directory path goes to the kernel in one openat2 call where that works,
 * otherwise it is walked from the root, each component opened relative to the one before. Failures
 * return -1 with errno set.
 */
#include "platform/host/descriptors.h"

#include <unistd.h>

#include <string>
#include <string_view>

#if defined(__linux__) && __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#include <sys/syscall.h>
#define ZARNEL_HAVE_OPENAT2 1
#endif

namespace zarnel::platform::host {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenFlagsOf(uint8_t access) {
  return access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
}

int OpenRetry(const char* path, int flags, mode_t mode) {
  return RetryAfterSignal([&] { return open(path, flags | O_CLOEXEC, mode); });
}

int OpenAtRetry(int dir_fd, const char* name, int flags, mode_t mode) {
  return RetryAfterSignal(
      [&] { return openat(dir_fd, name, flags | O_CLOEXEC, mode); });
}

int FsyncRetry(int fd) {
  return RetryAfterSignal([&] { return fsync(fd); });
}

int OpenDirectoryNoLinks(const char* path) {
#ifdef ZARNEL_HAVE_OPENAT2
  static bool kernel_has_it = true;
  if (kernel_has_it) {
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = int(RetryAfterSignal([&] {
      return syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how);
    }));
    // Other errors, such as ELOOP for a link, are final. These three can mean the call is missing,
    // its struct is unsupported or a filter refuses it, so later calls go straight to the walk.
    if (fd >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM))
      return fd;
    kernel_has_it = false;
  }
#endif
  // A component at a time, none of them followed if it is a link.
  if (path[0] != '/') {
    errno = ENOENT;
    return -1;
  }
  int fd = OpenRetry("/", kDirOpenFlags);
  std::string_view rest(path);
  while (fd >= 0 && !rest.empty()) {
    size_t slash = rest.find('/');
    std::string comp(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    // Doubled slashes give empty parts: "/a//b/" opens just a, then b.
    if (comp.empty() || comp == ".") continue;
    int next = OpenAtRetry(fd, comp.c_str(), kDirOpenFlags);
    // close may overwrite errno, which must still tell why openat failed.
    int err = errno;
    close(fd);
    errno = err;
    fd = next;
  }
  return fd;
}

}  // namespace zarnel::platform::host
