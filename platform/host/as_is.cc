#include "platform/host/as_is.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/errno_map.h"
#include "platform/host/replacement.h"
#include "platform/host/runner.h"

namespace zarnel::platform::host {
namespace {

// Attributes that the owner of a file, or root, may always set on a new
// file of the same owner.
bool AlwaysSettable(const char* name) {
  return std::strncmp(name, "user.", 5) == 0 ||
         std::strncmp(name, "system.posix_acl_", 17) == 0;
}

}  // namespace

DosError RefusalInPlace(int dfd, int fd, const struct stat& st, bool& late,
                        bool& sure) {
  late = false;
  sure = true;
  // As the begin: read-only, another run's lock, no new file to be had
  // beside it.
  if (IsReadOnly(st)) {
    errno = EACCES;
    return kAccessDenied;
  }
  if (DosError err = HoldLock(fd)) return err;
  if (faccessat(dfd, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return DosErrorOf(errno);
  // As the commit: a name that cannot be exchanged, an owner or group the
  // runner cannot give.
  late = true;
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  int flags = 0;
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    errno = EPERM;
    return kAccessDenied;
  }
#endif
  const uid_t runner = RunnerUser();
  if (runner != 0 && (st.st_uid != runner || !RunnerInGroup(st.st_gid))) {
    errno = EPERM;
    return kAccessDenied;
  }
#ifdef __linux__
  char names[1024];
  ssize_t n = flistxattr(fd, names, sizeof names);
  if (n < 0) {
    sure = errno == ENOTSUP;  // none on this file system
    return kOk;
  }
  for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
    if (!AlwaysSettable(names + at)) sure = false;
  }
#endif
  late = false;
  return kOk;
}

}  // namespace zarnel::platform::host
