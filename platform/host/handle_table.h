#ifndef ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_
#define ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/dos_services.h"
#include "platform/host/descriptors.h"
#include "platform/host/read_digest.h"

namespace zarnel::platform::host {

// A file or device open under a DOS handle.
struct OpenFile {
  UniqueFd fd;
  Device device = Device::kNone;
  uint8_t access = 0;
  uint8_t drive = 0;
  bool written = false;
  // A disk file opened for reading: the size it had then, and how much of
  // it has been read, to tell a file cut short by somebody else.
  int64_t expect_size = -1;
  int64_t read_so_far = 0;
  // What was read, for a replacement of the file to compare against.
  std::shared_ptr<ReadDigest> digest;
  // How a file opened for reading was at its open: its size and time, so
  // that the size query and the stamp right after need no more calls.
  bool opened_known = false;
  struct stat opened {};
};

// The DOS handles above the standard ones and what each has open.
class HandleTable {
 public:
  // The open file of handle, or null.
  OpenFile* Find(Handle handle);
  // True when no handle is free: check before anything is opened or made.
  bool Full() const;
  // Gives f the lowest free handle; closes it when there is none.
  DosError Add(OpenFile&& f, Handle& handle);

 private:
  std::vector<OpenFile> files_;  // by handle - kFirstFileHandle
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_
