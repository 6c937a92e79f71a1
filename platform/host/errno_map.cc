/*
 * Translates error codes both ways between the host's errno and DOS. Many errno values share one
 * DOS code, so a round trip can lose detail: ENOTDIR becomes kPathNotFound, which ErrnoFor turns
 * into ENOENT.
 */
#include "platform/host/errno_map.h"

#include <cerrno>

#include "platform/dos_codes.h"

namespace zarnel::platform::host {

DosError DosErrorOf(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case ENOMEM:
      return kInsufficientMemory;
    case EXDEV:
      return kNotSameDevice;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskFull;
    case EROFS:
      return kWriteProtected;
    case ENXIO:
    case ENODEV:
#ifdef ENOMEDIUM
    // Not every host defines this errno, so the label is compiled in only where it exists.
    case ENOMEDIUM:
#endif
      return kNotReady;
    case EIO:
    case EPIPE:  // the reader went away: the device failed the write
      return kDeviceFault;
    default:  // EACCES, EPERM, EISDIR, EBUSY, EEXIST, ...
      return kAccessDenied;
  }
}

DosError ReadErrorOf(int err) {
  // Only EIO differs from DosErrorOf, which would report it as kDeviceFault.
  return err == EIO ? kReadFault : DosErrorOf(err);
}

int ErrnoFor(DosError error) {
  switch (error) {
    case kFileNotFound:
    case kPathNotFound:
      return ENOENT;
    case kTooManyOpenFiles:
      return EMFILE;
    case kAccessDenied:
      return EACCES;
    case kDiskFull:
      return ENOSPC;
    case kWriteProtected:
      return EROFS;
    case kNotReady:
      return ENXIO;
    default:
      // Codes from kDeviceFault through 162 all collapse to EIO; any other code without a case
      // above yields 0.
      return error >= kDeviceFault && error <= 162 ? EIO : 0;
  }
}

}  // namespace zarnel::platform::host
