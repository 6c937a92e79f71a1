// HostDos: each file call forgets the failure before it and notes its own
// in the host's terms (the host path and the system's reason), which the
// run-time error report shows.

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"
#include "platform/host/test_pause.h"

namespace zarnel::platform::host {
namespace {

// A sharing violation that no lock explains: the machine found the file
// changed by somebody else (cut short, written or moved meanwhile).
constexpr int kChangedMeanwhile = -1;

// err when it is the system's reason for error, else the one error itself
// stands for; 0 when there is none.
int ReasonOf(DosError error, int err) {
  if ((err == kErrnoOthersInSticky || err == kErrnoOwnOutput) &&
      error == kAccessDenied)
    return err;
  if (error == kSharingViolation)
    return err == EWOULDBLOCK || err == EAGAIN ? err : kChangedMeanwhile;
  if (err == 0 || DosErrorOf(err) != error) err = ErrnoFor(error);
  return err;
}

std::string ReasonText(int err) {
  if (err == kErrnoOthersInSticky)
    return "Another user's file in a shared sticky directory; not written";
  if (err == kErrnoOwnOutput)
    return "This run's own output (standard output or error); not converted";
  if (err == kChangedMeanwhile)
    return "Changed by another program during the conversion; not replaced";
  if (err == EWOULDBLOCK || err == EAGAIN)
    return "Locked by another program (such as another run converting it)";
  return std::strerror(err);
}

// The machine refuses to write, delete or replace a file without any
// write bit, also for root, whom the system would let through.
bool ReadOnlyEntry(HostDos::Impl& m, std::string_view dos_name) {
  Place p;
  struct stat st;
  return m.resolver.Locate(dos_name, p) == kOk && p.exists && !p.is_dir &&
         p.device == Device::kNone &&
         StatIn(*p.dir, p.dir_path, p.host, st) == 0 && S_ISREG(st.st_mode) &&
         IsReadOnly(st);
}

// What a standard handle is on the host: the file or device it was opened
// on, where the system tells and it is one.
std::string StandardName(Handle handle) {
  char link[PATH_MAX];
  std::string fd_path = "/proc/self/fd/" + std::to_string(handle);
  ssize_t n = readlink(fd_path.c_str(), link, sizeof link - 1);
  if (n > 0 && link[0] == '/') return std::string(link, size_t(n));
  return handle == 0 ? "standard input" : "standard output";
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
  last_seq_ = ++failure_seq_;
  last_cause_ = ReasonText(err);
  last_reason_ = host_path + ": " + last_cause_;
  return error;
}

DosError HostDos::Failed(DosError error, std::string_view dos_name, int err) {
  err = ReasonOf(error, err);
  if (err == 0) return Noted(error, {}, err);
  last_error_ = error;
  last_seq_ = ++failure_seq_;
  reason_pending_ = true;
  failed_by_name_ = true;
  failed_name_.assign(dos_name);
  failed_errno_ = err;
  return error;
}

DosError HostDos::FailedOn(DosError error, Handle handle, int err) {
  auto name = handle_names_.find(handle);
  if (name != handle_names_.end()) {
    Failed(error, name->second, err);
    failed_by_name_ = false;
  }
  return error;
}

DosError HostDos::Named(DosError error, std::string_view name, Handle handle,
                        Handle source) {
  if (error == kSharingViolation && source != 0) {
    // A create stopped by the lock on its input, which another run holds:
    // the input is the file to look at.
    auto input = handle_names_.find(source);
    if (input != handle_names_.end())
      return Failed(error, input->second, EWOULDBLOCK);
  }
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
  DosError error = CreateFile(name, 0, handle, false);
  return Named(error, name, handle);
}

DosError HostDos::CreateFrom(std::string_view name, Handle source,
                             Handle& handle) {
  ForgetFailure();
  DosError error = CreateFile(name, source, handle, false);
  return Named(error, name, handle, source);
}

DosError HostDos::CreateNew(std::string_view name, Handle& handle) {
  ForgetFailure();
  DosError error = CreateFile(name, 0, handle, true);
  return Named(error, name, handle);
}

// The standard handles forget no failure (the way out writes through
// them between a failure and its report): theirs are noted beside it.
DosError HostDos::StandardFailed(DosError error, Handle handle, int err) {
  err = ReasonOf(error, err);
  if (err == 0) return error;
  standard_error_ = error;
  standard_seq_ = ++failure_seq_;
  standard_cause_ = ReasonText(err);
  standard_reason_ = StandardName(handle) + ": " + standard_cause_;
  return error;
}

DosError HostDos::BeginReplacement(std::string_view input, Handle read,
                                   std::string_view name, Handle& made,
                                   ReplacementId& id) {
  ForgetFailure();
  DosError error = BeginReplacementOf(input, read, name, made, id);
  if (error == kOk) replacement_names_[id] = {std::string(input), std::string(name)};
  // Refused for the input's sake (read-only): the input is the file to
  // look at, not the new file that was never made.
  if (error == kAccessDenied && ReadOnlyEntry(*impl_, input))
    return Failed(error, input, EACCES);
  // Every reason names the input, never the run's new file beside it
  // (a name taken is the caller's to try again, and nobody sees it).
  if (error == kFileExists) return Named(error, name, made, read);
  return Named(error, input, made, read);
}

DosError HostDos::BeginOutputReplacement(std::string_view target,
                                         Handle examined, Handle source,
                                         std::string_view name, Handle& made,
                                         ReplacementId& id) {
  ForgetFailure();
  bool on_source = false;
  DosError error = BeginOutputReplacementOf(target, examined, source, name,
                                            made, id, on_source);
  if (error == kOk) {
    replacement_names_[id] = {std::string(target), std::string(name)};
    handle_names_[made] = target;  // its failures are the output's
    return kOk;
  }
  if (on_source) return Named(error, name, made, source);
  // A name taken is the caller's to try again; every other reason names
  // the output, never the run's new file beside it.
  bool made_failed = error == kFileExists || errno == EEXIST;
  return Failed(error, made_failed ? name : target, errno);
}

DosError HostDos::Read(Handle handle, char* buffer, uint32_t count,
                       uint32_t& moved) {
  if (handle < kFirstFileHandle) {
    DosError error = ReadFile(handle, buffer, count, moved);
    return error == kOk ? kOk : StandardFailed(error, handle, errno);
  }
  ForgetFailure();
  DosError error = ReadFile(handle, buffer, count, moved);
  return error == kOk ? kOk : FailedOn(error, handle, errno);
}

DosError HostDos::Write(Handle handle, const char* buffer, uint32_t count,
                        uint32_t& moved) {
  if (handle < kFirstFileHandle) {
    DosError error = WriteFile(handle, buffer, count, moved);
    if (error != kOk) return StandardFailed(error, handle, errno);
    if (moved < count) StandardFailed(kDiskFull, handle, errno ? errno : ENOSPC);
    return kOk;
  }
  ForgetFailure();
  DosError error = WriteFile(handle, buffer, count, moved);
  Impl& m = *impl_;
  if (error == kOk && moved < count && (errno == ENOSPC || errno == EDQUOT) &&
      m.batch.Holding()) {
    // Out of room while held-back replacements keep their old files: once
    // settled, the old files are closed and gone and their blocks free, so
    // the write is tried once more before it counts as a full disk (a
    // conversion never tries again, and one run per file would have had
    // that room).
    if (DosError settled = m.batch.Settle()) {
      if (m.batch.failed().empty()) return FailedOn(settled, handle, errno);
      return Noted(settled, m.batch.failed(), m.batch.failed_errno());
    }
    uint32_t more = 0;
    errno = 0;
    error = WriteFile(handle, buffer + moved, count - moved, more);
    moved += more;
  }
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

// A source that is not there is the new file's failure, the rest the
// input's (a file changed meanwhile, read-only) or the batch's it ended.
DosError HostDos::CommitReplacement(ReplacementId id) {
  PauseAt("before-commit");
  ForgetFailure();
  auto names = replacement_names_.extract(id);
  DosError error = CommitReplacementOf(id);
  if (error == kOk || names.empty()) return error;
  Impl& m = *impl_;
  if (!m.batch.failed().empty())
    return Noted(error, m.batch.failed(), m.batch.failed_errno());
  const auto& [input, made] = names.mapped();
  return Failed(error, error == kFileNotFound ? made : input, errno);
}

DosError HostDos::AbandonReplacement(ReplacementId id) {
  ForgetFailure();
  auto names = replacement_names_.extract(id);
  DosError error = AbandonReplacementOf(id);
  if (error == kOk || names.empty()) return error;
  return Failed(error, names.mapped().second, errno);
}

void HostDos::GoOnAfterFailures() { impl_->batch.GoOn(); }

std::vector<DosServices::LateFailure> HostDos::TakeLateFailures() {
  std::vector<LateFailure> failures;
  for (ReplacementBatch::Late& late : impl_->batch.TakeLate())
    failures.push_back({std::move(late.path),
                        ReasonText(ReasonOf(late.error, late.err)),
                        late.error});
  return failures;
}

DosError HostDos::DiskReset() {
  ForgetFailure();
  Impl& m = *impl_;
  DosError error = m.batch.Settle();
  if (error == kOk || m.batch.failed().empty()) return error;
  return Noted(error, m.batch.failed(), m.batch.failed_errno());
}

std::string HostDos::HostReason(DosError error) {
  if (error == kOk) return {};
  bool file = last_error_ == error;
  if (standard_error_ == error && (!file || standard_seq_ > last_seq_))
    return standard_reason_;
  if (!file) return {};
  if (reason_pending_) {
    // Finding the path must not change the reason a caller may still read.
    int saved_errno = errno;
    std::string reason = ReasonText(failed_errno_);
    if (error == kAccessDenied && failed_by_name_ &&
        ReadOnlyEntry(*impl_, failed_name_))
      reason = "Read-only file (no write permission at all)";
    last_cause_ = reason;
    last_reason_ = HostPathOf(failed_name_) + ": " + reason;
    errno = saved_errno;
    reason_pending_ = false;
  }
  return last_reason_;
}

std::string HostDos::HostCause(DosError error) {
  if (HostReason(error).empty()) return {};
  bool file = last_error_ == error;
  if (standard_error_ == error && (!file || standard_seq_ > last_seq_))
    return standard_cause_;
  return last_cause_;
}

}  // namespace zarnel::platform::host
