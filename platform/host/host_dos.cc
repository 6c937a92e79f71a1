#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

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
#include "platform/host/local_time.h"
#include "platform/host/path_resolver.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {
namespace {

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

}  // namespace

struct HostDos::Impl {
  DriveMap drives;
  PathResolver resolver{drives};
  HandleTable handles;
  Durability durability;
  SourceSpellings source;
  // By stamp: the full time of the file GetStamp gave it for.
  std::unordered_map<uint32_t, struct timespec> stamps;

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

HostDos::HostDos() : impl_(std::make_unique<Impl>()) {}
HostDos::HostDos(std::function<int64_t()> monotonic_ns) : HostDos() {
  impl_->resolver.SetClock(std::move(monotonic_ns));
}
HostDos::~HostDos() = default;

std::string HostDos::Init(std::string_view drive_map) {
  Impl& m = *impl_;
  if (std::string error = m.drives.Map(drive_map); !error.empty()) return error;
  char cwd[PATH_MAX];
  char real[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd) || !realpath(cwd, real))
    return std::string("cannot read the working directory: ") +
           std::strerror(errno);
  std::string dos = m.resolver.DosPathOf(real);
  if (dos.empty())
    return std::string("the working directory ") + real +
           " is on no drive of ZARNEL_DRIVES";
  m.drives.SetCurrent(real, dos);
  return {};
}

void HostDos::SetCommandLine(std::string tail, char switch_char) {
  tail_ = tail;
  switch_char_ = switch_char;
}

void HostDos::SetStandardHandles(std::unique_ptr<StandardHandles> handles) {
  standard_ = std::move(handles);
}

ClockReading HostDos::Clock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return {static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
          static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec),
          static_cast<uint16_t>(ts.tv_nsec / 10000000)};
}

std::string HostDos::ToDosArgument(std::string_view word) {
  return host::ToDosArgument(impl_->resolver, impl_->drives, word);
}

uint8_t HostDos::CurrentDrive() { return uint8_t(impl_->drives.current); }

DosError HostDos::CurrentDirectory(uint8_t drive, CountedText<64>& dir) {
  const DriveMap& drives = impl_->drives;
  int d = drive == 0 ? drives.current : drive - 1;
  if (!drives.Has(d)) return kInvalidDrive;
  if (d != drives.current) {
    dir.Clear();
    return kOk;
  }
  // Never a cut directory: a shorter one may be another directory.
  if (drives.cwd_dos.size() > CountedText<64>::kCapacity) return kPathNotFound;
  dir = drives.cwd_dos;
  return kOk;
}

DosError HostDos::FindFirst(std::string_view pattern, uint8_t attr_mask,
                            SearchRecord& search) {
  Impl& m = *impl_;
  search.matches.clear();
  search.next = 0;
  Place p;
  if (DosError err = m.resolver.Locate(pattern, p)) return err;
  if (p.last.empty()) return p.dot_name ? kNoMoreFiles : kPathNotFound;
  if (attr_mask == kAttrVolume) return kNoMoreFiles;  // no volume labels
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  UniqueFd dfd(OpenRetry(p.dir_path.c_str(), O_RDONLY | O_DIRECTORY));
  if (!dfd.valid()) return kPathNotFound;
  for (const auto& [host, e] : p.dir->names.entries()) {
    uint8_t attr = e.is_dir ? kAttrDirectory : kAttrArchive;
    if (host[0] == '.') attr |= kAttrHidden;
    if ((attr & kSpecial) & ~attr_mask) continue;
    if (!MatchesPattern(p.last, e.dos)) continue;
    struct stat st;
    if (fstatat(dfd.get(), host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode) != e.is_dir || !(S_ISREG(st.st_mode) || e.is_dir))
      continue;
    if (IsReadOnly(st)) attr |= kAttrReadOnly;
    DirEntry d;
    d.attr = attr;
    d.name = e.dos;
    d.stamp = StampOf(st);
    d.size = e.is_dir ? 0 : int64_t(st.st_size);
    search.matches.push_back(d);
  }
  return FindNext(search);
}

DosError HostDos::FindNext(SearchRecord& search) {
  if (search.next >= search.matches.size()) return kNoMoreFiles;
  const DirEntry& d = search.matches[search.next++];
  search.attr = d.attr;
  search.name = d.name;
  return kOk;
}

DosError HostDos::Open(std::string_view name, uint8_t access, Handle& handle) {
  Impl& m = *impl_;
  access &= 7;  // sharing bits mean nothing here
  if (access > 2) return kInvalidAccess;
  Place p;
  if (DosError err = m.resolver.Locate(name, p)) return err;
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
  }
  if (access != 1) {
    m.handles.NoteInput(f, st);
    m.source[p.key] = p.host;
  }
  return m.handles.Add(std::move(f), handle);
}

DosError HostDos::Create(std::string_view name, Handle& handle) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.resolver.Locate(name, p)) return err;
  if (p.device != Device::kNone) return m.OpenDevice(p, 2, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty() || HasWildcards(p.last)) return kPathNotFound;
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
    UniqueFd fd(
        OpenIn(*p.dir, p.dir_path, p.host, O_RDWR | O_TRUNC | kEntryOpenFlags));
    if (!fd.valid()) return DosErrorOf(errno);
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    Origin own = OriginOf(st);
    uint32_t mode = NarrowMode(own.mode, own, input, st);
    if (mode != own.mode) fchmod(fd.get(), mode);
    f.fd = std::move(fd);
    return m.handles.Add(std::move(f), handle);
  }
  if (m.handles.Full()) return kTooManyOpenFiles;
  for (const auto& [spelling, bind] : Spellings(*p.dir, p.key, &m.source)) {
    if (!UsableSpelling(spelling)) continue;
    int fd = OpenIn(*p.dir, p.dir_path, spelling,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return DosErrorOf(errno);
    auto gone = p.dir->gone.find(p.key);
    f.base = gone != p.dir->gone.end() ? OriginOf(gone->second) : input;
    f.input = input;
    m.resolver.Enter(*p.dir, p.dir_path, p.key, spelling, bind, false);
    f.fd.reset(fd);
    f.created = true;
    f.dir_path = p.dir_path;
    f.host = spelling;
    return m.handles.Add(std::move(f), handle);
  }
  return kAccessDenied;
}

DosError HostDos::Read(Handle handle, char* buffer, uint32_t count,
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
    if (n == 0) break;
    moved += uint32_t(n);
    if (f->device != Device::kNone) break;  // a line at a time
  }
  return kOk;
}

DosError HostDos::Write(Handle handle, const char* buffer, uint32_t count,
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
  return kOk;
}

DosError HostDos::Close(Handle handle) {
  // The standard handles stay open.
  if (handle < kFirstFileHandle && standard_) return kOk;
  Impl& m = *impl_;
  OpenFile* f = m.handles.Find(handle);
  if (!f) return kInvalidHandle;
  DosError err = kOk;
  bool kept = false;
  if (f->created) {
    TakeOrigin(f->fd.get(), f->base, f->input);
    if (DirView* view = m.resolver.ViewAt(f->dir_path))
      kept = m.durability.Closed(*view, f->host, f->fd.get());
  }
  int fd = f->fd.release();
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

DosError HostDos::DeviceInfo(Handle handle, uint16_t& info) {
  if (handle <= 1 && standard_) return standard_->DeviceInfo(handle, info);
  info = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  info = DeviceInfoWord(f->device, f->drive, f->written);
  return kOk;
}

DosError HostDos::Delete(std::string_view name) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.resolver.Locate(name, p)) return err;
  if (p.device != Device::kNone || p.dot_name) return kAccessDenied;
  if (p.last.empty()) return kPathNotFound;
  if (!p.exists) return kFileNotFound;
  if (p.is_dir) return kAccessDenied;
  struct stat st;
  if (StatIn(*p.dir, p.dir_path, p.host, st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kFileNotFound;
  if (IsReadOnly(st)) return kAccessDenied;
  // What takes this file's place must be on the disk before it goes.
  if (DosError err = m.durability.SyncPending(*p.dir, p.dir_path, p.host))
    return err;
  if (UnlinkIn(*p.dir, p.dir_path, p.host) != 0) return DosErrorOf(errno);
  GoneEntry gone{p.host, p.dos, uint32_t(st.st_mode & 07777),
                 uint32_t(st.st_uid), uint32_t(st.st_gid)};
  p.dir->gone[DosKey(p.dos)] = gone;
  p.dir->gone[p.key] = gone;
  p.dir->names.Remove(p.host);
  m.resolver.Touch(*p.dir, p.dir_path);
  return kOk;
}

DosError HostDos::Rename(std::string_view from, std::string_view to) {
  Impl& m = *impl_;
  Place a, b;
  if (DosError err = m.resolver.Locate(from, a)) return err;
  if (a.device != Device::kNone || a.dot_name) return kAccessDenied;
  if (a.last.empty()) return kPathNotFound;
  if (!a.exists) return kFileNotFound;
  if (a.is_dir) return kAccessDenied;
  if (DosError err = m.resolver.Locate(to, b)) return err;
  if (a.drive != b.drive) return kNotSameDevice;
  if (b.device != Device::kNone || b.dot_name || b.exists) return kAccessDenied;
  if (b.last.empty() || HasWildcards(b.last)) return kPathNotFound;
  struct stat st;
  if (StatIn(*a.dir, a.dir_path, a.host, st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kFileNotFound;
  if (IsReadOnly(st)) return kAccessDenied;
  // Onto a name the run deleted: the mode and owner that name had.
  auto gone = b.dir->gone.find(b.key);
  if (gone != b.dir->gone.end() &&
      !HasOrigin(st, OriginOf(gone->second), OriginOf(st))) {
    UniqueFd fd(OpenIn(*a.dir, a.dir_path, a.host, O_RDONLY | kEntryOpenFlags));
    struct stat now;
    if (fd.valid() && fstat(fd.get(), &now) == 0 && S_ISREG(now.st_mode))
      TakeOrigin(fd.get(), OriginOf(gone->second), OriginOf(now));
  }
  for (const auto& [spelling, bind] : Spellings(*b.dir, b.key, nullptr)) {
    if (!UsableSpelling(spelling)) continue;
    if (RenameIn(a, b, spelling) != 0) {
      if (errno == EEXIST) continue;
      return DosErrorOf(errno);
    }
    a.dir->names.Remove(a.host);
    if (a.dir != b.dir) m.resolver.Touch(*a.dir, a.dir_path);  // Enter: b's
    m.resolver.Enter(*b.dir, b.dir_path, b.key, spelling, bind, false);
    m.durability.Moved(*a.dir, a.host, *b.dir, spelling);
    DosError err = m.durability.SyncDirectory(*b.dir, b.dir_path);
    if (err == kOk && a.dir != b.dir)
      err = m.durability.SyncDirectory(*a.dir, a.dir_path);
    return err;
  }
  return kAccessDenied;
}

}  // namespace zarnel::platform::host
