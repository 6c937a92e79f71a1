/*
 * Forwards the program's file calls to dos_ and keeps, for a failure, a line of host path and
 * system reason. A call by name or file handle first clears last_error_ and errno, then forwards,
 * then reads errno before other work can change it. Names are kept per handle from a successful
 * open until the close, because Read, Write and Close receive only the handle. HostReason hands
 * the line out later, to a caller that names the same error.
 */
#include "platform/host/noted_dos.h"

#include <cerrno>
#include <cstring>

#include "platform/dos_codes.h"
#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

// DOS gives a program handles 0 to 4 already open, so its own files start at 5.
constexpr Handle kFirstFile = 5;

// The system's reason that stands for a DOS error the machine found itself
// (a read-only file, a missing entry); 0 when there is none.
int ErrnoOf(DosError error) {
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
      // Codes from kDeviceFault through 162 become EIO; another code gives 0, and then no reason
      // is noted.
      return error >= kDeviceFault && error <= 162 ? EIO : 0;
  }
}

}  // namespace

DosError NotedDos::Failed(DosError error, std::string_view dos_name, int err) {
  // errno counts only if it maps back to the error returned, as it may stem from some other system
  // call. With kFileNotFound and err 0, the reason becomes ENOENT.
  if (err == 0 || DosErrorOf(err) != error) err = ErrnoOf(error);
  if (err == 0) return error;
  last_error_ = error;
  last_reason_ = dos_.HostPathOf(dos_name) + ": " + std::strerror(err);
  return error;
}

DosError NotedDos::FailedOn(DosError error, Handle handle, int err) {
  // A handle without a recorded name leaves nothing noted; the error still goes back.
  auto name = names_.find(handle);
  if (name != names_.end()) Failed(error, name->second, err);
  return error;
}

DosError NotedDos::Named(DosError error, std::string_view name, Handle handle) {
  if (error != kOk) return Failed(error, name, errno);
  // Stores a copy, so the caller's buffer may go; a reused handle number takes the new name.
  names_[handle] = name;
  return kOk;
}

DosError NotedDos::Open(std::string_view name, uint8_t access, Handle& handle) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Open(name, access, handle);
  return Named(error, name, handle);
}

DosError NotedDos::Create(std::string_view name, Handle& handle) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Create(name, handle);
  return Named(error, name, handle);
}

DosError NotedDos::CreateNew(std::string_view name, Handle& handle) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.CreateNew(name, handle);
  return Named(error, name, handle);
}

DosError NotedDos::Read(Handle handle, char* buffer, uint32_t count,
                        uint32_t& moved) {
  if (handle < kFirstFile) return dos_.Read(handle, buffer, count, moved);
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Read(handle, buffer, count, moved);
  return error == kOk ? kOk : FailedOn(error, handle, errno);
}

DosError NotedDos::Write(Handle handle, const char* buffer, uint32_t count,
                         uint32_t& moved) {
  if (handle < kFirstFile) return dos_.Write(handle, buffer, count, moved);
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Write(handle, buffer, count, moved);
  if (error != kOk) return FailedOn(error, handle, errno);
  // Fewer bytes than asked is the disk-full report the stream makes of it.
  if (moved < count) FailedOn(kDiskFull, handle, errno ? errno : ENOSPC);
  // Success even after a short write: with 100 of 512 bytes moved, the caller sees kOk and moved,
  // while HostReason(kDiskFull) has its text ready.
  return kOk;
}

DosError NotedDos::Close(Handle handle) {
  if (handle < kFirstFile) return dos_.Close(handle);
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Close(handle);
  if (error != kOk) FailedOn(error, handle, errno);
  // Erased only after FailedOn has looked the name up, and on failure too.
  names_.erase(handle);
  return error;
}

DosError NotedDos::Delete(std::string_view name) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Delete(name);
  return error == kOk ? kOk : Failed(error, name, errno);
}

// A source that is not there is the source's failure, the rest the
// target's (its directory, a name in the way, a file changed meanwhile).
DosError NotedDos::Rename(std::string_view from, std::string_view to) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Rename(from, to);
  if (error == kOk) return kOk;
  return Failed(error, error == kFileNotFound ? from : to, errno);
}

DosError NotedDos::Replace(std::string_view from, std::string_view to) {
  last_error_ = kOk;
  errno = 0;
  DosError error = dos_.Replace(from, to);
  if (error == kOk) return kOk;
  // Saved before SettleFailure runs, since its work may change errno.
  int err = errno;
  std::string held_back = dos_.SettleFailure(err);
  if (!held_back.empty()) {
    // The batch it ended could not put another file in place.
    if (DosErrorOf(err) != error) err = ErrnoOf(error);
    // Written here rather than through Failed, which would put held_back through HostPathOf as a
    // DOS name.
    if (err != 0) {
      last_error_ = error;
      last_reason_ = held_back + ": " + std::strerror(err);
    }
    return error;
  }
  return Failed(error, error == kFileNotFound ? from : to, err);
}

DosError NotedDos::DiskReset() {
  last_error_ = kOk;
  DosError error = dos_.DiskReset();
  if (error == kOk) return kOk;
  int err = 0;
  std::string path = dos_.SettleFailure(err);
  if (err == 0 || DosErrorOf(err) != error) err = ErrnoOf(error);
  // A reset has no name of its own, so without a path from SettleFailure nothing is noted.
  if (err != 0 && !path.empty()) {
    last_error_ = error;
    last_reason_ = path + ": " + std::strerror(err);
  }
  return error;
}

std::string NotedDos::HostReason(DosError error) {
  // last_reason_ is never cleared, so this comparison is what keeps an old text from answering for
  // another error.
  if (error == kOk || last_error_ != error) return {};
  return last_reason_;
}

}  // namespace zarnel::platform::host
