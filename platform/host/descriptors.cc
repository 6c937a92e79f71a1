#include "platform/host/descriptors.h"

#include <unistd.h>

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

}  // namespace zarnel::platform::host
