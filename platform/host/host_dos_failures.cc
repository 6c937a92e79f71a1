// HostDos: each file call forgets the failure before it and notes its own
// in the host's terms (the host path and the system's reason), which the
// run-time error report shows.

#include <cerrno>
#include <cstring>

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"

namespace zarnel::platform::host {
namespace {

// err when it is the system's reason for error, else the one error itself
// stands for; 0 when there is none.
int ReasonOf(DosError error, int err) {
  if (err == 0 || DosErrorOf(err) != error) err = ErrnoFor(error);
  return err;
}

}  // namespace

void HostDos::ForgetFailure() {
  last_error_ = kOk;
  reason_pending_ = false;
  errno = 0;  // what the call leaves there is its own
}

DosError HostDos::Noted(DosError error, const std::string& host_path, int err) {
  err = ReasonOf(error, err);
  reason_pending_ = false;
  if (err == 0) {
    last_error_ = kOk;
    return error;
  }
  last_error_ = error;
  last_reason_ = host_path + ": " + std::strerror(err);
  return error;
}

DosError HostDos::Failed(DosError error, std::string_view dos_name, int err) {
  err = ReasonOf(error, err);
  if (err == 0) return Noted(error, {}, err);
  last_error_ = error;
  reason_pending_ = true;
  failed_name_.assign(dos_name);
  failed_errno_ = err;
  return error;
}

DosError HostDos::FailedOn(DosError error, Handle handle, int err) {
  auto name = handle_names_.find(handle);
  if (name != handle_names_.end()) Failed(error, name->second, err);
  return error;
}

DosError HostDos::Named(DosError error, std::string_view name, Handle handle) {
  if (error != kOk) return Failed(error, name, errno);
  handle_names_[handle] = name;
  return kOk;
}

DosError HostDos::Open(std::string_view name, uint8_t access, Handle& handle) {
  ForgetFailure();
  DosError error = OpenEntry(name, access, handle);
  return Named(error, name, handle);
}

DosError HostDos::Create(std::string_view name, Handle& handle) {
  ForgetFailure();
  DosError error = CreateFile(name, handle, false);
  return Named(error, name, handle);
}

DosError HostDos::CreateNew(std::string_view name, Handle& handle) {
  ForgetFailure();
  DosError error = CreateFile(name, handle, true);
  return Named(error, name, handle);
}

DosError HostDos::Read(Handle handle, char* buffer, uint32_t count,
                       uint32_t& moved) {
  if (handle < kFirstFileHandle) return ReadFile(handle, buffer, count, moved);
  ForgetFailure();
  DosError error = ReadFile(handle, buffer, count, moved);
  return error == kOk ? kOk : FailedOn(error, handle, errno);
}

DosError HostDos::Write(Handle handle, const char* buffer, uint32_t count,
                        uint32_t& moved) {
  if (handle < kFirstFileHandle) return WriteFile(handle, buffer, count, moved);
  ForgetFailure();
  DosError error = WriteFile(handle, buffer, count, moved);
  if (error != kOk) return FailedOn(error, handle, errno);
  // Fewer bytes than asked is the disk-full report the stream makes of it.
  if (moved < count) FailedOn(kDiskFull, handle, errno ? errno : ENOSPC);
  return kOk;
}

DosError HostDos::Close(Handle handle) {
  if (handle < kFirstFileHandle) return CloseFile(handle);
  ForgetFailure();
  DosError error = CloseFile(handle);
  if (error != kOk) FailedOn(error, handle, errno);
  handle_names_.erase(handle);
  return error;
}

DosError HostDos::Delete(std::string_view name) {
  ForgetFailure();
  DosError error = DeleteEntry(name);
  return error == kOk ? kOk : Failed(error, name, errno);
}

// A source that is not there is the source's failure, the rest the
// target's (its directory, a name in the way, a file changed meanwhile).
DosError HostDos::Rename(std::string_view from, std::string_view to) {
  ForgetFailure();
  DosError error = RenameEntry(from, to);
  if (error == kOk) return kOk;
  return Failed(error, error == kFileNotFound ? from : to, errno);
}

DosError HostDos::Replace(std::string_view from, std::string_view to) {
  ForgetFailure();
  DosError error = ReplaceEntry(from, to);
  if (error == kOk) return kOk;
  // The batch it ended could not put another file in place.
  Impl& m = *impl_;
  if (!m.settle_failed.empty())
    return Noted(error, m.settle_failed, m.settle_errno);
  return Failed(error, error == kFileNotFound ? from : to, errno);
}

DosError HostDos::DiskReset() {
  ForgetFailure();
  Impl& m = *impl_;
  DosError error = m.Settle();
  if (error == kOk || m.settle_failed.empty()) return error;
  return Noted(error, m.settle_failed, m.settle_errno);
}

std::string HostDos::HostReason(DosError error) {
  if (error == kOk || last_error_ != error) return {};
  if (reason_pending_) {
    // Finding the path must not change the reason a caller may still read.
    int saved_errno = errno;
    last_reason_ =
        HostPathOf(failed_name_) + ": " + std::strerror(failed_errno_);
    errno = saved_errno;
    reason_pending_ = false;
  }
  return last_reason_;
}

}  // namespace zarnel::platform::host
