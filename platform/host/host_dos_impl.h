#ifndef ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
#define ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_

// The state behind HostDos, shared by the files that implement its
// services: host_dos.cc (set-up, drives, searches), host_dos_files.cc
// (opening, reading and writing files), host_dos_entries.cc (deleting,
// renaming and replacing entries), host_dos_failures.cc (the last
// failure in host terms) and parallel_ahead.cc (the --jobs workers).

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/dos_names.h"
#include "platform/host/command_tail.h"
#include "platform/host/descriptors.h"
#include "platform/host/dos_alias.h"
#include "platform/host/drive_map.h"
#include "platform/host/durability.h"
#include "platform/host/entry_calls.h"
#include "platform/host/file_id_set.h"
#include "platform/host/handle_table.h"
#include "platform/host/host_devices.h"
#include "platform/host/host_dos.h"
#include "platform/host/local_time.h"
#include "platform/host/path_resolver.h"
#include "platform/host/provenance.h"
#include "platform/host/replacement.h"

namespace zarnel::platform::host {

struct HostDos::Impl {
  DriveMap drives;
  PathResolver resolver{drives};
  NameWalker walker;  // the command line's words, one after another
  HandleTable handles;
  Durability durability;
  SourceSpellings source;
  // By stamp: the full time of the file GetStamp gave it for.
  std::unordered_map<uint32_t, struct timespec> stamps;

  // The replacements begun and not yet ended, and those committed and
  // held back for the batch's flush.
  std::map<ReplacementId, Replacement> replacements;
  // Those a batch's workers exchanged ahead, waiting for their turn.
  std::map<ReplacementId, ExchangedReplacement> exchanged;
  // Where those taken back go to be finished, while workers are there.
  std::function<void(ExchangedReplacement&&)> finish_elsewhere;
  ReplacementId next_replacement = 1;
  ReplacementBatch batch{resolver, durability};
  // Outputs written in place instead (BeginOutputReplacement): the
  // output, locked, as it was looked at, and the unnamed file its new
  // text is written to first (none: the output was emptied at once).
  struct InPlaceOutput {
    UniqueFd target;
    struct stat looked {};
    Origin text;
    UniqueFd text_fd;
  };
  std::map<ReplacementId, InPlaceOutput> written_in_place;

  // A file Create made, until its handle closes: the mode and owner it
  // takes then, from the file it replaces or from its source, and where
  // it is to be synced.
  struct Made {
    Origin base;
    Origin input;
    DirView* view = nullptr;
    std::string host;
  };
  std::unordered_map<Handle, Made> made;
  // Every file the run created, by device and inode: a rename onto a name
  // the run deleted gives such a file that name's mode.
  FileIdSet created;

  // Every input a list took (TakeInput), by device and inode: the
  // number it was taken as; a new file that took an input's place is
  // known by the same number.
  FileIdMap taken;
  // Inputs with other names that a replacement in place took the place
  // of, by device and inode: the DOS path converted, and the file as it
  // was read (those other names still hold it).
  struct Converted {
    std::string dos_path;
    struct stat st {};
    uint64_t order = 0;      // in the order they were converted
    bool committed = false;  // made: the new file, which took dos_path
    struct stat made {};
    uint32_t reached = 0;    // other names met since (RelinkToConverted)
  };
  std::map<std::pair<uint64_t, uint64_t>, Converted> converted_linked;
  uint64_t next_relink = 0;
  // Of a replacement begun on such an input: its key there.
  std::map<ReplacementId, std::pair<uint64_t, uint64_t>> begun_linked;

  // The files standard output and error are (regular files only), as
  // the run began: the run's own log is never one of its inputs.
  struct stat own_outputs[2] {};
  int own_count = 0;
  bool IsOwnOutput(const struct stat& st) const {
    for (int i = 0; i < own_count; ++i)
      if (own_outputs[i].st_dev == st.st_dev &&
          own_outputs[i].st_ino == st.st_ino)
        return true;
    return false;
  }

  // Where a DOS path leads, with the held-back replacements it meets done.
  DosError Locate(std::string_view path, Place& p) {
    if (DosError err = resolver.Locate(path, p)) return err;
    return batch.Touches(p) ? batch.Settle() : kOk;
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

// A replacement id that no replacement begun and not ended has.
ReplacementId NextReplacementId(HostDos::Impl& m);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
