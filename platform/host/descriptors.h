#ifndef ZARNEL_PLATFORM_HOST_DESCRIPTORS_H_
#define ZARNEL_PLATFORM_HOST_DESCRIPTORS_H_

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <utility>

// Small helpers for file descriptors: ownership, the EINTR retry, and the
// open flags every caller uses.
namespace zarnel::platform::host {

// Calls f until it does not fail with EINTR (a signal arrived before the
// call did anything); returns its last result. f returns -1 on failure.
template <typename F>
auto RetryAfterSignal(F&& f) {
  for (;;) {
    auto rc = f();
    if (!(rc == -1 && errno == EINTR)) return rc;
  }
}

// A descriptor owned: closed when it goes, unless released.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// The open flags of a DOS access code: 0 read, 1 write, 2 read and write.
int OpenFlagsOf(uint8_t access);

// For every open of a directory entry: a link, a terminal or a pipe that
// took a file's place is neither followed, nor made ours, nor waited on.
constexpr int kEntryOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
// For an open of a directory itself, to read or sync it.
constexpr int kDirOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_DIRECTORY;

// open and openat, close-on-exec, retried after a signal.
int OpenRetry(const char* path, int flags, mode_t mode = 0);
int OpenAtRetry(int dir_fd, const char* name, int flags, mode_t mode = 0);
int FsyncRetry(int fd);

// Opens the directory at the absolute path without following a link in
// any of its components (a directory swapped for a link is ELOOP, never
// followed); close-on-exec.
int OpenDirectoryNoLinks(const char* path);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DESCRIPTORS_H_
