/*
 * Splits a NUL-separated list into names, one for each call of Next. Next scans from pos_ to end_
 * and calls Fill when they meet; Fill replaces the block, or sets eof_ on a read of zero bytes. A
 * name cut by a block's end is gathered across refills.
 */
#include "platform/host/name_stream.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/terminal_signals.h"

namespace zarnel::platform::host {

std::unique_ptr<NameStream> NameStream::Open(const std::string& path,
                                             std::string& error) {
  if (path == "-") return std::make_unique<NameStream>(0, false);
  int fd = RetryAfterSignal(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<NameStream>(fd, true);
}

// Standard input is borrowed: owned_ gets -1, and reads go through fd_ either way.
NameStream::NameStream(int fd, bool owned)
    : owned_(owned ? fd : -1), fd_(fd) {}

bool NameStream::Fill(int& err) {
  pos_ = end_ = 0;
  for (;;) {
    // A pipe that waits must still give way to Ctrl-C, which restarts
    // the read by itself.
    pollfd p{fd_, POLLIN, 0};
    // Waking every 100 ms lets a break be noticed while no byte comes.
    int ready = ::poll(&p, 1, 100);
    if (TerminalSignals::BreakRequested()) {
      err = EINTR;
      return false;
    }
    if (ready == 0 || (ready < 0 && errno == EINTR)) continue;
    ssize_t n = RetryAfterSignal([&] { return ::read(fd_, buf_.get(), kBlock); });
    if (n < 0) {
      err = errno;
      return false;
    }
    if (n == 0) eof_ = true;
    end_ = size_t(n);
    return true;
  }
}

NameStream::Got NameStream::Next(std::string& name, int& err) {
  name.clear();
  bool any = false;  // a byte of this name was read, if only its NUL
  bool too_long = false;
  for (;;) {
    if (pos_ == end_) {
      // After "a\0b" any is true, so b is still a name; after "a\0" it is false and kEnd follows.
      if (eof_ || !Fill(err)) {
        if (!eof_) return Got::kFailed;
        if (!any) return Got::kEnd;
        ++taken_;
        return too_long ? Got::kTooLong : Got::kName;
      }
      continue;
    }
    any = true;
    const char* from = buf_.get() + pos_;
    const void* nul = std::memchr(from, '\0', end_ - pos_);
    size_t n = nul ? static_cast<const char*>(nul) - from : end_ - pos_;
    if (!too_long) {
      name.append(from, n);
      // Room is kept for the NUL: with a PATH_MAX of 4096, 4095 bytes pass and 4096 do not.
      if (name.size() >= PATH_MAX) {
        too_long = true;
        name.clear();
      }
    }
    pos_ += n;
    if (nul) {
      ++pos_;
      ++taken_;
      return too_long ? Got::kTooLong : Got::kName;
    }
  }
}

}  // namespace zarnel::platform::host
