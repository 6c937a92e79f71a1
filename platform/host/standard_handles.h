#ifndef ZARNEL_PLATFORM_HOST_STANDARD_HANDLES_H_
#define ZARNEL_PLATFORM_HOST_STANDARD_HANDLES_H_

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos_services.h"
#include "platform/host/host_console.h"

namespace zarnel::platform::host {

// DOS handles 0 and 1: the process's standard input and output, which are
// the console when they are its terminal and a redirection otherwise.
class StandardHandles {
 public:
  // end_by_broken_pipe restores the terminal and ends the process; it is
  // called when the reader of standard output went away. names_given: the
  // command line names files, so standard input is not the filter's.
  StandardHandles(HostConsole& console,
                  std::function<void()> end_by_broken_pipe, bool names_given);

  DosError DeviceInfo(Handle handle, uint16_t& info);
  DosError Read(Handle handle, char* buffer, uint32_t count, uint32_t& moved);
  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved);
  DosError FileSize(Handle handle, int64_t& size);
  // Output to CON: the console's screen.
  void WriteToScreen(std::string_view text) { console_.Write(text); }

 private:
  HostConsole& console_;
  std::function<void()> end_by_broken_pipe_;
  bool names_given_;
  int8_t stdin_regular_ = -1;
  bool stdout_asked_ = false;  // standard output's pipe enlarged if it is one  // standard input is a disk file; -1: not asked
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_STANDARD_HANDLES_H_
