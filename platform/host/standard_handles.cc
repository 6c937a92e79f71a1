#include "platform/host/standard_handles.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/dos_devices.h"
#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

bool SameDevice(const struct stat& a, const char* path) {
  struct stat b;
  return stat(path, &b) == 0 && a.st_rdev == b.st_rdev && S_ISCHR(b.st_mode);
}

}  // namespace

StandardHandles::StandardHandles(HostConsole& console,
                                 std::function<void()> end_by_broken_pipe,
                                 bool names_given)
    : console_(console),
      end_by_broken_pipe_(std::move(end_by_broken_pipe)),
      names_given_(names_given) {
  struct sigaction now {};
  sigpipe_ignored_ =
      sigaction(SIGPIPE, nullptr, &now) == 0 && now.sa_handler == SIG_IGN;
}

unsigned OpenClosedStandardDescriptors() {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free number: this one, the lower ones being open by now.
    int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return closed;
}

DosError StandardHandles::DeviceInfo(Handle handle, uint16_t& info) {
  struct stat st;
  if ((closed_at_start_ & (1u << handle)) || fstat(handle, &st) != 0) {
    // Cannot be asked: counts as the console.
    return kInvalidHandle;
  }
  // Standard output is the console only on the screen's own terminal:
  // with the screen sent elsewhere (2>log) the text still shows.
  bool console =
      handle == 0 ? console_.IsConsoleFd(0) : console_.IsScreenFd(1);
  if (console || (handle == 0 && names_given_)) {
    // A name on the command line names the file to convert, whatever
    // standard input is (xargs, while-read loops, CI jobs): standard input
    // is the filter's only when no name is given.
    info = kDevConsole;
  } else if (S_ISCHR(st.st_mode)) {
    info = SameDevice(st, "/dev/null") ? kNulInfo : kOtherDeviceInfo;
  } else {
    info = kFileOnDriveCInfo;
  }
  return kOk;
}

DosError StandardHandles::Read(Handle handle, char* buffer, uint32_t count,
                               uint32_t& moved) {
  moved = 0;
  if (handle == 1) return kAccessDenied;
  // What the screen keeps must be seen while we wait on a slow source;
  // a source with data waiting costs the terminal nothing, and a disk file
  // never keeps us waiting.
  if (stdin_regular_ < 0) {
    struct stat st;
    stdin_regular_ = fstat(0, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
  }
  struct pollfd ready = {0, POLLIN, 0};
  if (!stdin_regular_ && poll(&ready, 1, 0) != 1) console_.Flush();
  for (;;) {
    ssize_t n = read(0, buffer, count);
    if (n >= 0) {
      moved = static_cast<uint32_t>(n);
      return kOk;
    }
    // Ctrl-C interrupts the wait; the stream's break watch ends us.
    if (errno == EINTR && console_.BreakRequested()) return kOk;
    if (errno != EINTR) return ReadErrorOf(errno);
  }
}

DosError StandardHandles::Write(Handle handle, const char* buffer,
                                uint32_t count, uint32_t& moved) {
  moved = 0;
  if (handle == 0) return kAccessDenied;
  // What the screen keeps goes first when both reach one terminal.
  console_.HandOverBefore(1);
#ifdef F_SETPIPE_SZ
  if (!stdout_asked_) {
    // A pipe of 1 MiB lets the reader take big pieces and wake us seldom.
    stdout_asked_ = true;
    struct stat st;
    if (fstat(1, &st) == 0 && S_ISFIFO(st.st_mode) &&
        fcntl(1, F_GETPIPE_SZ) < (1 << 20))
      fcntl(1, F_SETPIPE_SZ, 1 << 20);
  }
#endif
  while (moved < count) {
    ssize_t n = write(1, buffer + moved, count - moved);
    if (n > 0) {
      moved += static_cast<uint32_t>(n);
      continue;
    }
    // Ctrl-C interrupts a wait on a slow reader; the stream's watch ends us.
    if (n < 0 && errno == EINTR && console_.BreakRequested()) return kOk;
    if (n < 0 && errno == EINTR) continue;
    // A reader that went away ends us as it ends every filter; with the
    // signal ignored, as a failed write (a device fault).
    if (n < 0 && errno == EPIPE && !sigpipe_ignored_) end_by_broken_pipe_();
    int err = n < 0 ? errno : ENOSPC;
    DosError e = DosErrorOf(err);
    // A short write is the disk-full case; the stream reports it.
    if (err == ENOSPC || err == EDQUOT || err == EFBIG) return kOk;
    return e;
  }
  return kOk;
}

DosError StandardHandles::FileSize(Handle handle, int64_t& size) {
  // A regular file counts from where it stands (a shell may have read part
  // of it); a pipe or a device has no size.
  struct stat st;
  if (fstat(handle, &st) != 0) return kInvalidHandle;
  size = 0;
  if (S_ISREG(st.st_mode)) {
    off_t at = lseek(handle, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) size = st.st_size - at;
  }
  return kOk;
}

}  // namespace zarnel::platform::host
