#ifndef ZARNEL_PLATFORM_HOST_HOST_DOS_H_
#define ZARNEL_PLATFORM_HOST_HOST_DOS_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/host/errno_map.h"
#include "platform/machine.h"

namespace zarnel::platform::host {

// The host's file system as DOS sees it: drives, current directory, 8.3
// names, searches and file handles. Handles 0 to 4 are not its business.
class HostDos {
 public:
  HostDos();
  ~HostDos();
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  // Maps the drives ("C=/,D=/mnt/data"; empty: C: on "/") and takes the
  // current drive and directory from the working directory. Returns an
  // error message, empty on success.
  std::string Init(std::string_view drive_map);

  // A command-line word as the program should see it: the DOS path of the
  // entry it names, or the word itself; empty for a host path that lies on
  // no drive.
  std::string ToDosArgument(std::string_view word);

  uint8_t CurrentDrive();
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir);
  DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                     SearchRecord& search);
  DosError FindNext(SearchRecord& search);
  DosError Open(std::string_view name, uint8_t access, Handle& handle);
  DosError Create(std::string_view name, Handle& handle);
  DosError Read(Handle handle, char* buffer, uint32_t count, uint32_t& moved);
  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved);
  DosError Close(Handle handle);
  DosError FileSize(Handle handle, int64_t& size);
  DosError GetStamp(Handle handle, uint32_t& stamp);
  DosError SetStamp(Handle handle, uint32_t stamp);
  DosError DeviceInfo(Handle handle, uint16_t& info);
  DosError Delete(std::string_view name);
  DosError Rename(std::string_view from, std::string_view to);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DOS_H_
