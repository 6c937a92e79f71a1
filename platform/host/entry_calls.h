#ifndef ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_
#define ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/host/dos_view.h"

// System calls on the entries of a directory view, made relative to the
// directory's kept descriptor: no walk of the whole path each time, and no
// link followed on the way. A directory that cannot be had as the one its
// view read (a link or another directory took its place) fails the call:
// a path string is never used instead.
namespace zarnel::platform::host {

// The directory of a view as a descriptor, kept by the view for the run;
// -1 with errno set when it cannot be had (replaced since the view was
// read, or reached through a link).
int DirFd(DirView& view, const std::string& dir_path);

int StatIn(DirView& view, const std::string& dir_path, const std::string& host,
           struct stat& st);
int OpenIn(DirView& view, const std::string& dir_path, const std::string& host,
           int flags, mode_t mode = 0);
// A new file host in view, already locked (exclusive flock) when it gets
// its name, so that no other run can open and lock it first: made unnamed
// and linked in where the host can, else created exclusively and locked
// at once (another run may be first: locked tells whether it is). -1 with errno
// EEXIST when the name is taken by anything.
int CreateLockedIn(DirView& view, const std::string& dir_path,
                   const std::string& host, mode_t mode, bool& locked);
// The same in the directory open as dfd, touching no view: for threads.
int CreateLockedAt(int dfd, const std::string& host, mode_t mode,
                   bool& locked);
int UnlinkIn(DirView& view, const std::string& dir_path,
             const std::string& host);
// Renames the entry host of view a (at a_path) to spelling in view b (at
// b_path), never over another entry (EEXIST then).
int RenameIn(DirView& a, const std::string& a_path, const std::string& host,
             DirView& b, const std::string& b_path,
             const std::string& spelling);
// Swaps the entries a and b of one directory (EINVAL where the host or
// the file system cannot).
int ExchangeIn(DirView& view, const std::string& dir_path, const std::string& a,
               const std::string& b);
// The same in the directory open as dfd, touching no view: for threads.
int ExchangeAt(int dfd, const std::string& a, const std::string& b);
// Renames from to to in one directory, never over another entry.
int MoveIn(DirView& view, const std::string& dir_path, const std::string& from,
           const std::string& to);
// Renames from over to in one directory, in one step.
int ReplaceIn(DirView& view, const std::string& dir_path,
              const std::string& from, const std::string& to);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_ENTRY_CALLS_H_
