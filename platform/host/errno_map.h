#ifndef ZARNEL_PLATFORM_HOST_ERRNO_MAP_H_
#define ZARNEL_PLATFORM_HOST_ERRNO_MAP_H_

#include "platform/dos_services.h"

namespace zarnel::platform::host {

// errno to DOS error code, for a failure on a disk file.
DosError DosErrorOf(int err);
// The same for a failed read, where an I/O error is a read fault (161).
DosError ReadErrorOf(int err);
// The other way: the system's reason that stands for a DOS error the
// machine found itself (a read-only file, a missing entry); 0 when there
// is none.
int ErrnoFor(DosError error);

// No system's errno: the machine refused, as the kernel's protected_regular
// does, to write a file in a world-writable sticky directory that belongs
// neither to the runner nor to the directory's owner (access denied).
constexpr int kErrnoOthersInSticky = -2;
// The file is the run's own standard output or error: never an input.
constexpr int kErrnoOwnOutput = -3;

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_ERRNO_MAP_H_
