#ifndef ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_
#define ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/host/path_resolver.h"

// System calls on the entries of a directory view, made relative to the
// directory's kept descriptor: no walk of the whole path each time. Each
// falls back to the path when the directory cannot be had as a descriptor.
namespace zarnel::platform::host {

// The directory of a view as a descriptor, kept by the view for the run;
// -1 when it cannot be had (replaced since the view was read).
int DirFd(DirView& view, const std::string& dir_path);

int StatIn(DirView& view, const std::string& dir_path, const std::string& host,
           struct stat& st);
int OpenIn(DirView& view, const std::string& dir_path, const std::string& host,
           int flags, mode_t mode = 0);
int UnlinkIn(DirView& view, const std::string& dir_path,
             const std::string& host);
// Renames a's entry to spelling in b's directory, never over another
// entry (EEXIST then).
int RenameIn(Place& a, Place& b, const std::string& spelling);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_
