#ifndef ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
#define ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_

// The state behind HostDos, shared by the files that implement its
// services: host_dos.cc (set-up, drives, searches), host_dos_files.cc
// (opening, reading and writing files) and host_dos_entries.cc (deleting,
// renaming and replacing entries).

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/dos_names.h"
#include "platform/host/command_tail.h"
#include "platform/host/descriptors.h"
#include "platform/host/dos_alias.h"
#include "platform/host/drive_map.h"
#include "platform/host/durability.h"
#include "platform/host/entry_calls.h"
#include "platform/host/handle_table.h"
#include "platform/host/host_devices.h"
#include "platform/host/host_dos.h"
#include "platform/host/local_time.h"
#include "platform/host/path_resolver.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {

bool IsReadOnly(const struct stat& st);

bool SameInode(const struct stat& a, const struct stat& b);

// The same file, with the same size and time: nobody wrote to it.
bool Unchanged(const struct stat& now, const struct stat& then);

// An exclusive advisory lock on the open file of fd, through a descriptor
// of its own that holds it after fd is closed. Sharing violation when
// another run holds it; no lock at all where the file system has none.
DosError HoldLock(int fd, UniqueFd& lock);

struct HostDos::Impl {
  DriveMap drives;
  PathResolver resolver{drives};
  HandleTable handles;
  Durability durability;
  SourceSpellings source;
  // By stamp: the full time of the file GetStamp gave it for.
  std::unordered_map<uint32_t, struct timespec> stamps;

  // The input being converted and the file made from it, both locked from
  // the create until the input is replaced or the next file is made: a
  // run that meets another's work stops with a sharing violation instead
  // of converting the same file at the same time.
  struct Conversion {
    UniqueFd input_lock;
    bool input_known = false;
    struct stat input {};  // as it was opened
    UniqueFd made_lock;
    struct stat made {};
    DirView* made_view = nullptr;
    std::string made_dir_path;
    std::string made_host;
    bool made_private = false;
  };
  Conversion conversion;

  // Starts the conversion of the newest input into a file about to be
  // made; releases the previous one.
  DosError LockInput() {
    conversion = Conversion();
    OpenFile* in = handles.NewestInput();
    if (!in || in->device != Device::kNone) return kOk;
    if (DosError err = HoldLock(in->fd.get(), conversion.input_lock))
      return err;
    conversion.input_known = in->expect_size >= 0;
    if (conversion.input_known) conversion.input = in->opened;
    return kOk;
  }

  // Notes and locks the file just made as fd (a new one when private).
  DosError LockMade(int fd, DirView& view, const Place& p,
                    const std::string& host, bool private_file) {
    if (DosError err = HoldLock(fd, conversion.made_lock)) return err;
    if (fstat(fd, &conversion.made) != 0) return DosErrorOf(errno);
    conversion.made_view = &view;
    conversion.made_dir_path = p.dir_path;
    conversion.made_host = host;
    conversion.made_private = private_file;
    return kOk;
  }

  // True when host in view is the file this run made last.
  bool IsMade(DirView& view, const std::string& dir_path,
              const std::string& host) {
    struct stat st;
    return conversion.made_view == &view && conversion.made_host == host &&
           StatIn(view, dir_path, host, st) == 0 &&
           SameInode(st, conversion.made);
  }

  // The input changed under a conversion: its private result goes.
  void Abandon() {
    Conversion& c = conversion;
    if (c.made_private && c.made_view &&
        IsMade(*c.made_view, c.made_dir_path, c.made_host) &&
        UnlinkIn(*c.made_view, c.made_dir_path, c.made_host) == 0) {
      c.made_view->names.Remove(c.made_host);
      durability.Forget(*c.made_view, c.made_host);
      resolver.Touch(*c.made_view, c.made_dir_path);
    }
    conversion = Conversion();
  }

  DosError OpenDevice(const Place& p, uint8_t access, Handle& handle) {
    int fd = OpenDeviceFd(p.device, access);
    if (fd < 0) return kNotReady;
    OpenFile f;
    f.fd.reset(fd);
    f.device = p.device;
    f.access = access;
    f.drive = uint8_t(p.drive);
    return handles.Add(std::move(f), handle);
  }
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
