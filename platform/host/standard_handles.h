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
  // Notes the standard descriptors that were closed at start (bit n for
  // descriptor n): though /dev/null took their place, they count as
  // handles that cannot be asked.
  void NoteClosedAtStart(unsigned closed) { closed_at_start_ = closed; }

 private:
  HostConsole& console_;
  std::function<void()> end_by_broken_pipe_;
  bool names_given_;
  int8_t stdin_regular_ = -1;
  bool stdout_asked_ = false;  // standard output's pipe enlarged if it is one  // standard input is a disk file; -1: not asked
  unsigned closed_at_start_ = 0;
  // Ignored by whoever started us: a reader gone is then a failed write.
  bool sigpipe_ignored_ = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else is opened, so that no file of the run takes their numbers
// (and the screen's text with them). Gives the closed ones, bit n for n.
unsigned OpenClosedStandardDescriptors();

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_STANDARD_HANDLES_H_
