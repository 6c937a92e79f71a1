// HostDos: opening, creating, reading and writing files, and their stamps.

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

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"

namespace zarnel::platform::host {

DosError HostDos::OpenEntry(std::string_view name, uint8_t access,
                            Handle& handle) {
  Impl& m = *impl_;
  access &= 7;  // sharing bits mean nothing here
  if (access > 2) return kInvalidAccess;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone) return m.OpenDevice(p, access, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty()) return kPathNotFound;
  if (!p.exists) return kFileNotFound;
  if (p.is_dir) return kAccessDenied;
  struct stat st;
  if (access != 0 && StatIn(*p.dir, p.dir_path, p.host, st) == 0 &&
      IsReadOnly(st))
    return kAccessDenied;
  if (m.handles.Full()) return kTooManyOpenFiles;
  // Regular files only (checked below), on which O_NONBLOCK does nothing:
  // a pipe that took a file's place never blocks us.
  UniqueFd fd(OpenIn(*p.dir, p.dir_path, p.host,
                     OpenFlagsOf(access) | kEntryOpenFlags));
  if (!fd.valid()) return DosErrorOf(errno);
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
  OpenFile f;
  f.fd = std::move(fd);
  f.access = access;
  f.drive = uint8_t(p.drive);
  f.written = false;
  if (access == 0) {
    f.opened_known = true;
    f.opened = st;
    f.expect_size = st.st_size;
  }
  if (access != 1) {
    m.handles.NoteInput(f, st);
    m.source[p.key] = p.host;
  }
  return m.handles.Add(std::move(f), handle);
}

DosError HostDos::CreateFile(std::string_view name, Handle& handle,
                             bool only_new) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone)
    return only_new ? kFileExists : m.OpenDevice(p, 2, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty() || HasWildcards(p.last)) return kPathNotFound;
  if (p.exists && only_new) return kFileExists;
  Origin input = m.handles.CurrentInput();
  OpenFile f;
  f.access = 2;
  f.drive = uint8_t(p.drive);
  if (p.exists) {
    // Emptied in place: it keeps its mode, narrowed before any text goes
    // in so that nobody reads it who could not read the input.
    if (p.is_dir) return kAccessDenied;
    struct stat st;
    if (StatIn(*p.dir, p.dir_path, p.host, st) == 0 && IsReadOnly(st))
      return kAccessDenied;
    // Not emptied for a handle it cannot have.
    if (m.handles.Full()) return kTooManyOpenFiles;
    if (DosError err = m.LockInput()) return err;
    UniqueFd fd(OpenIn(*p.dir, p.dir_path, p.host, O_RDWR | kEntryOpenFlags));
    if (!fd.valid()) return DosErrorOf(errno);
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    // Not emptied while another run writes it.
    if (DosError err = m.LockMade(fd.get(), *p.dir, p, p.host, false))
      return err;
    if (ftruncate(fd.get(), 0) != 0) return DosErrorOf(errno);
    Origin own = OriginOf(st);
    uint32_t mode = NarrowMode(own.mode, own, input, st);
    if (mode != own.mode) fchmod(fd.get(), mode);
    f.fd = std::move(fd);
    return m.handles.Add(std::move(f), handle);
  }
  if (m.handles.Full()) return kTooManyOpenFiles;
  if (DosError err = m.LockInput()) return err;
  // A file that must be new is the text of the input about to take its
  // place: it may begin with the input's mode where the input is the
  // runner's own (it shows nobody the text who could not read the input),
  // never writable by others while it is written. A change of mode less.
  static const uid_t runner_uid = geteuid();
  static const gid_t runner_gid = getegid();
  mode_t mode = 0600;
  if (only_new && input.known && input.uid == runner_uid &&
      input.gid == runner_gid)
    mode = mode_t((input.mode & 0755) | 0600);
  for (const auto& [spelling, bind] : Spellings(*p.dir, p.key, &m.source)) {
    if (!UsableSpelling(spelling)) continue;
    // A file that must be new is locked before anybody can see it: a run
    // listing the directory meanwhile could otherwise take it as its input
    // and lock it first.
    bool locked = false;
    int fd = only_new
                 ? CreateLockedIn(*p.dir, p.dir_path, spelling, mode, locked)
                 : OpenIn(*p.dir, p.dir_path, spelling,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                          mode);
    // A name taken by anything, seen or not: another spelling, or for a
    // file that must be new, no file at all.
    if (fd < 0 && errno == EEXIST) {
      if (only_new) return kFileExists;
      continue;
    }
    if (fd < 0) return DosErrorOf(errno);
    f.fd.reset(fd);
    if (DosError err = m.LockMade(fd, *p.dir, p, spelling, only_new, locked)) {
      UnlinkIn(*p.dir, p.dir_path, spelling);  // ours, met by another run
      return err;
    }
    // A set-group-ID directory gave it another group than the input's.
    struct stat& made = m.conversion.made;
    if (uint32_t(made.st_gid) != input.gid && (made.st_mode & 077) &&
        fchmod(fd, 0600) == 0)
      made.st_mode = (made.st_mode & ~07777) | 0600;
    auto gone = p.dir->gone.find(p.key);
    // The mode of the file it replaces, or of its input; the owner only of
    // a file it replaces.
    if (gone != p.dir->gone.end()) {
      f.base = OriginOf(gone->second);
    } else {
      f.base = input;
      f.base.with_owner = false;
    }
    f.input = input;
    m.resolver.Enter(*p.dir, p.dir_path, p.key, spelling, bind, false);
    f.created = true;
    f.private_file = only_new;
    f.view = p.dir;
    f.dir_path = p.dir_path;
    f.host = spelling;
    return m.handles.Add(std::move(f), handle);
  }
  return kAccessDenied;
}

DosError HostDos::ReadFile(Handle handle, char* buffer, uint32_t count,
                           uint32_t& moved) {
  if (handle <= 1 && standard_)
    return standard_->Read(handle, buffer, count, moved);
  moved = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (f->access == 1) return kAccessDenied;
  while (moved < count) {
    ssize_t n = RetryAfterSignal(
        [&] { return read(f->fd.get(), buffer + moved, count - moved); });
    if (n < 0) {
      if (moved > 0) break;
      return ReadErrorOf(errno);
    }
    if (n == 0) {
      // Cut short by somebody else while we read: never padded out.
      if (moved == 0 && f->read_so_far < f->expect_size) {
        impl_->Abandon();
        return kSharingViolation;
      }
      break;
    }
    moved += uint32_t(n);
    f->read_so_far += n;
    if (f->device != Device::kNone) break;  // a line at a time
    // A file of known size is not asked again at its end: a file grown
    // since its open gives the rest at the next call.
    if (f->read_so_far == f->expect_size) break;
  }
  return kOk;
}

DosError HostDos::WriteFile(Handle handle, const char* buffer, uint32_t count,
                            uint32_t& moved) {
  if (handle <= 1 && standard_)
    return standard_->Write(handle, buffer, count, moved);
  moved = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (f->access == 0) return kAccessDenied;
  if (f->device == Device::kCon && standard_) {
    // CON is the screen: one ordered path to the terminal.
    standard_->WriteToScreen(std::string_view(buffer, count));
    moved = count;
    return kOk;
  }
  if (count == 0) {
    // As DOS: a write of nothing cuts the file at the current position.
    if (f->device == Device::kNone) {
      off_t at = lseek(f->fd.get(), 0, SEEK_CUR);
      if (at < 0 || ftruncate(f->fd.get(), at) != 0) return DosErrorOf(errno);
      f->written = true;
    }
    return kOk;
  }
  while (moved < count) {
    ssize_t n = RetryAfterSignal(
        [&] { return write(f->fd.get(), buffer + moved, count - moved); });
    if (n < 0) {
      // Out of room: fewer bytes moved than asked, which is disk full.
      if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) break;
      return DosErrorOf(errno);
    }
    if (n == 0) break;
    moved += uint32_t(n);
    f->written = true;
  }
  f->bytes_written += moved;
  return kOk;
}

DosError HostDos::CloseFile(Handle handle) {
  // The standard handles stay open.
  if (handle < kFirstFileHandle && standard_) return kOk;
  Impl& m = *impl_;
  OpenFile* f = m.handles.Find(handle);
  if (!f) return kInvalidHandle;
  DosError err = kOk;
  bool kept = false;
  Impl::Conversion& c = m.conversion;
  int fd = f->fd.get();
  if (f->created) {
    // A private file stays private until it takes another's place.
    if (!f->private_file) TakeOrigin(fd, f->base, f->input);
    kept = m.durability.Closed(*f->view, f->host, fd);
  }
  // A locked descriptor outlives its handle: the lock lasts until the
  // input is replaced (held by Durability, or else by the conversion).
  if (fd == c.made_fd) {
    c.made_size = f->bytes_written;
    if (!kept) c.made_lock.reset(fd);
    kept = true;
    c.made_fd = -1;
  } else if (f->is_input && fd == c.input_fd && f->seq == c.input_seq) {
    c.input_lock.reset(fd);
    kept = true;
    c.input_fd = -1;
  }
  f->fd.release();
  if (!kept && close(fd) != 0 && errno != EINTR) err = DosErrorOf(errno);
  *f = OpenFile();
  return err;
}

DosError HostDos::FileSize(Handle handle, int64_t& size) {
  if (handle <= 1 && standard_) return standard_->FileSize(handle, size);
  size = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (f->device != Device::kNone) return kOk;
  struct stat st;
  if (f->opened_known) {
    st = f->opened;
  } else if (fstat(f->fd.get(), &st) != 0) {
    return DosErrorOf(errno);
  }
  size = st.st_size;
  return kOk;
}

DosError HostDos::GetStamp(Handle handle, uint32_t& stamp) {
  stamp = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (f->device != Device::kNone) {
    stamp = NowStamp();
    return kOk;
  }
  struct stat st;
  if (f->opened_known) {
    st = f->opened;
  } else if (fstat(f->fd.get(), &st) != 0) {
    return DosErrorOf(errno);
  }
  stamp = StampOf(st);
  impl_->stamps[stamp] = MtimeOf(st);
  return kOk;
}

DosError HostDos::SetStamp(Handle handle, uint32_t stamp) {
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (f->device != Device::kNone) return kOk;
  f->opened_known = false;  // its time changes now
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  // A stamp carried unchanged from a file carries its full time.
  auto known = impl_->stamps.find(stamp);
  if (known != impl_->stamps.end())
    times[1] = known->second;
  else if (!TimeOfStamp(stamp, times[1]))
    return kAccessDenied;
  if (futimens(f->fd.get(), times) != 0) return DosErrorOf(errno);
  return kOk;
}

}  // namespace zarnel::platform::host
