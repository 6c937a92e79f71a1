#ifndef ZARNEL_PLATFORM_HOST_NAME_STREAM_H_
#define ZARNEL_PLATFORM_HOST_NAME_STREAM_H_

#include <memory>
#include <string>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {

// A list of NUL-separated names (--files0-from), read a block at a time so
// that a list of millions is never held whole. The last name may lack its
// NUL.
class NameStream {
 public:
  // "-" is standard input. Null, with the reason in error, when the list
  // cannot be opened.
  static std::unique_ptr<NameStream> Open(const std::string& path,
                                          std::string& error);
  explicit NameStream(int fd, bool owned);

  enum class Got { kName, kTooLong, kEnd, kFailed };
  // The next name; kTooLong for one longer than a host path can be (it is
  // read past, never held); kFailed with errno in err when the list could
  // not be read, or a break came while it waited.
  Got Next(std::string& name, int& err);
  // How many names were taken, the one just taken included.
  size_t taken() const { return taken_; }

 private:
  bool Fill(int& err);

  UniqueFd owned_;
  int fd_;
  static constexpr size_t kBlock = 64 * 1024;
  std::unique_ptr<char[]> buf_ = std::make_unique<char[]>(kBlock);
  size_t pos_ = 0;
  size_t end_ = 0;
  bool eof_ = false;
  size_t taken_ = 0;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_NAME_STREAM_H_
