#ifndef ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_
#define ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos_devices.h"
#include "platform/dos_services.h"
#include "platform/host/descriptors.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {

// A file or device open under a DOS handle.
struct OpenFile {
  UniqueFd fd;
  Device device = Device::kNone;
  uint8_t access = 0;
  uint8_t drive = 0;
  bool written = false;
  int64_t bytes_written = 0;
  bool is_input = false;  // a disk file opened for reading
  uint64_t seq = 0;       // when it was opened
  Origin self;            // its own mode and owner, when an input
  // A file this handle created: its mode and owner are settled at close,
  // or for a private one (a temporary file) when it takes another's place.
  bool created = false;
  bool private_file = false;
  Origin base;
  Origin input;
  DirView* view = nullptr;
  std::string dir_path;
  std::string host;
  // A disk file opened for reading: the size it had then, and how much of
  // it has been read, to tell a file cut short by somebody else.
  int64_t expect_size = -1;
  int64_t read_so_far = 0;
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
  // Marks f, a disk file opened for reading whose state is st, as the
  // newest input.
  void NoteInput(OpenFile& f, const struct stat& st);
  // The input a new file's text comes from: the newest file open for
  // reading, else the one opened for reading last.
  Origin CurrentInput() const;
  // The newest file open for reading, or null.
  OpenFile* NewestInput();

 private:
  std::vector<OpenFile> files_;  // by handle - kFirstFileHandle
  uint64_t seq_ = 0;
  Origin last_input_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HANDLE_TABLE_H_
