#include "platform/host/host_dos.h"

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

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, with the same size and time: nobody wrote to it.
bool Unchanged(const struct stat& now, const struct stat& then) {
  return SameInode(now, then) && now.st_size == then.st_size &&
         MtimeNs(now) == MtimeNs(then);
}

// An exclusive advisory lock on the open file of fd, through a descriptor
// of its own that holds it after fd is closed. Sharing violation when
// another run holds it; no lock at all where the file system has none.
DosError HoldLock(int fd, UniqueFd& lock) {
  lock.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!lock.valid()) return DosErrorOf(errno);
  if (RetryAfterSignal([&] { return flock(lock.get(), LOCK_EX | LOCK_NB); }) ==
      0)
    return kOk;
  bool held = errno == EWOULDBLOCK;
  lock.reset();
  return held ? kSharingViolation : kOk;
}

}  // namespace

struct HostDos::Impl {
  DriveMap drives;
  PathResolver resolver{drives};
  HandleTable handles;
  Durability durability;
  SourceSpellings source;
  // By stamp: the full time of the file GetStamp gave it for.
  std::unordered_map<uint32_t, struct timespec> stamps;

  // The input being converted and the file made from it, both locked from
  // the create until the input is replaced or the next file is made: a
  // run that meets another's work stops with a sharing violation instead
  // of converting the same file at the same time.
  struct Conversion {
    UniqueFd input_lock;
    bool input_known = false;
    struct stat input {};  // as it was opened
    UniqueFd made_lock;
    struct stat made {};
    DirView* made_view = nullptr;
    std::string made_dir_path;
    std::string made_host;
    bool made_private = false;
  };
  Conversion conversion;

  // Starts the conversion of the newest input into a file about to be
  // made; releases the previous one.
  DosError LockInput() {
    conversion = Conversion();
    OpenFile* in = handles.NewestInput();
    if (!in || in->device != Device::kNone) return kOk;
    if (DosError err = HoldLock(in->fd.get(), conversion.input_lock))
      return err;
    conversion.input_known = in->expect_size >= 0;
    if (conversion.input_known) conversion.input = in->opened;
    return kOk;
  }

  // Notes and locks the file just made as fd (a new one when private).
  DosError LockMade(int fd, DirView& view, const Place& p,
                    const std::string& host, bool private_file) {
    if (DosError err = HoldLock(fd, conversion.made_lock)) return err;
    if (fstat(fd, &conversion.made) != 0) return DosErrorOf(errno);
    conversion.made_view = &view;
    conversion.made_dir_path = p.dir_path;
    conversion.made_host = host;
    conversion.made_private = private_file;
    return kOk;
  }

  // True when host in view is the file this run made last.
  bool IsMade(DirView& view, const std::string& dir_path,
              const std::string& host) {
    struct stat st;
    return conversion.made_view == &view && conversion.made_host == host &&
           StatIn(view, dir_path, host, st) == 0 &&
           SameInode(st, conversion.made);
  }

  // The input changed under a conversion: its private result goes.
  void Abandon() {
    Conversion& c = conversion;
    if (c.made_private && c.made_view &&
        IsMade(*c.made_view, c.made_dir_path, c.made_host) &&
        UnlinkIn(*c.made_view, c.made_dir_path, c.made_host) == 0) {
      c.made_view->names.Remove(c.made_host);
      durability.Forget(*c.made_view, c.made_host);
      resolver.Touch(*c.made_view, c.made_dir_path);
    }
    conversion = Conversion();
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
  if (m.drives.automatic) {
    m.drives.RootAtWorkingDirectory(real);
    return {};
  }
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

std::string HostDos::ToDosArgument(std::string_view word, bool shortest,
                                   std::string* why) {
  return host::ToDosArgument(impl_->resolver, impl_->drives, word, shortest,
                             why);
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
  if (p.last.empty() && !p.dot_name) return kPathNotFound;
  if (attr_mask == kAttrVolume) return kNoMoreFiles;  // no volume labels
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  int dfd = DirFd(*p.dir, p.dir_path);
  if (dfd < 0) return kPathNotFound;
  // A subdirectory begins with its "." and ".." entries, as on a DOS disk.
  struct stat dir_st;
  if ((attr_mask & kAttrDirectory) && p.dir_path != m.drives.roots[p.drive] &&
      fstat(dfd, &dir_st) == 0) {
    for (const char* dot : {".", ".."}) {
      if (p.dot_name ? p.dot != dot : !MatchesPattern(p.last, dot)) continue;
      DirEntry d;
      d.attr = kAttrDirectory | (IsReadOnly(dir_st) ? kAttrReadOnly : 0);
      d.name = dot;
      d.stamp = StampOf(dir_st);
      search.matches.push_back(d);
    }
  }
  for (const auto& [host, e] : p.dir->names.entries()) {
    if (p.dot_name) break;
    uint8_t attr = e.is_dir ? kAttrDirectory : kAttrArchive;
    if (host[0] == '.') attr |= kAttrHidden;
    if ((attr & kSpecial) & ~attr_mask) continue;
    if (!MatchesPattern(p.last, e.dos)) continue;
    struct stat st;
    if (fstatat(dfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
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
    f.expect_size = st.st_size;
  }
  if (access != 1) {
    m.handles.NoteInput(f, st);
    m.source[p.key] = p.host;
  }
  return m.handles.Add(std::move(f), handle);
}

DosError HostDos::Create(std::string_view name, Handle& handle) {
  return CreateFile(name, handle, false);
}

DosError HostDos::CreateNew(std::string_view name, Handle& handle) {
  return CreateFile(name, handle, true);
}

DosError HostDos::CreateFile(std::string_view name, Handle& handle,
                             bool only_new) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.resolver.Locate(name, p)) return err;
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
  for (const auto& [spelling, bind] : Spellings(*p.dir, p.key, &m.source)) {
    if (!UsableSpelling(spelling)) continue;
    int fd = OpenIn(*p.dir, p.dir_path, spelling,
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    // A name taken by anything, seen or not: another spelling, or for a
    // file that must be new, no file at all.
    if (fd < 0 && errno == EEXIST) {
      if (only_new) return kFileExists;
      continue;
    }
    if (fd < 0) return DosErrorOf(errno);
    f.fd.reset(fd);
    if (DosError err = m.LockMade(fd, *p.dir, p, spelling, only_new)) {
      UnlinkIn(*p.dir, p.dir_path, spelling);  // ours, met by another run
      return err;
    }
    auto gone = p.dir->gone.find(p.key);
    f.base = gone != p.dir->gone.end() ? OriginOf(gone->second) : input;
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
    // A private file stays private until it takes another's place.
    if (!f->private_file) TakeOrigin(f->fd.get(), f->base, f->input);
    kept = m.durability.Closed(*f->view, f->host, f->fd.get());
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

DosError HostDos::Replace(std::string_view from, std::string_view to) {
  Impl& m = *impl_;
  Place a, b;
  if (DosError err = m.resolver.Locate(from, a)) return err;
  if (a.device != Device::kNone || a.dot_name) return kAccessDenied;
  if (a.last.empty()) return kPathNotFound;
  if (!a.exists) return kFileNotFound;
  if (a.is_dir) return kAccessDenied;
  if (DosError err = m.resolver.Locate(to, b)) return err;
  if (a.drive != b.drive) return kNotSameDevice;
  if (b.device != Device::kNone || b.dot_name) return kAccessDenied;
  if (b.last.empty()) return kPathNotFound;
  if (!b.exists) return kFileNotFound;
  if (b.is_dir) return kAccessDenied;
  if (a.dir != b.dir) return DosServices::Replace(from, to);
  DirView& view = *b.dir;
  const std::string& dir_path = b.dir_path;
  struct stat old_st;
  if (StatIn(view, dir_path, b.host, old_st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(old_st.st_mode)) return kFileNotFound;
  // Where deleting it would have been refused: the converted text stays.
  if (IsReadOnly(old_st)) return kAccessDenied;
  // Only the file this run made takes the place, and only of the file
  // that was read, as it was read.
  if (!m.IsMade(view, dir_path, a.host)) return kAccessDenied;
  Impl::Conversion& c = m.conversion;
  if (c.input_known && !Unchanged(old_st, c.input)) {
    m.Abandon();
    return kSharingViolation;
  }
  {
    UniqueFd fd(OpenIn(view, dir_path, a.host, O_RDONLY | kEntryOpenFlags));
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || !SameInode(st, c.made))
      return kAccessDenied;
    TakeOrigin(fd.get(), OriginOf(old_st), OriginOf(old_st));
  }
  // The text that takes the old one's place is on the disk first.
  if (DosError err = m.durability.SyncPending(view, dir_path, b.host))
    return err;
  if (ExchangeIn(view, dir_path, a.host, b.host) == 0) {
    // Somebody may have moved either name, or written to the input, since
    // we looked (the sync takes a while): then the exchange is undone and
    // nothing replaced.
    struct stat now_old, now_new;
    bool right = StatIn(view, dir_path, a.host, now_old) == 0 &&
                 StatIn(view, dir_path, b.host, now_new) == 0 &&
                 SameInode(now_old, old_st) && SameInode(now_new, c.made) &&
                 (!c.input_known || Unchanged(now_old, c.input));
    if (!right) {
      ExchangeIn(view, dir_path, a.host, b.host);
      m.Abandon();
      return kSharingViolation;
    }
    if (UnlinkIn(view, dir_path, a.host) != 0) return DosErrorOf(errno);
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No exchange on this file system: a rename over it, in one step too.
    if (ReplaceIn(view, dir_path, a.host, b.host) != 0)
      return DosErrorOf(errno);
  } else {
    return DosErrorOf(errno);
  }
  view.names.Remove(a.host);
  m.resolver.Touch(view, dir_path);
  m.conversion = Impl::Conversion();
  return m.durability.SyncDirectory(view, dir_path);
}

bool HostDos::SameFile(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Impl& m = *impl_;
  Place pa, pb;
  if (m.resolver.Locate(a, pa) != kOk || m.resolver.Locate(b, pb) != kOk)
    return false;
  if (!pa.exists || !pb.exists || pa.is_dir || pb.is_dir ||
      pa.device != Device::kNone || pb.device != Device::kNone)
    return false;
  // Hard links, and one file under two drives: the same device and inode.
  struct stat sa, sb;
  return StatIn(*pa.dir, pa.dir_path, pa.host, sa) == 0 &&
         StatIn(*pb.dir, pb.dir_path, pb.host, sb) == 0 &&
         S_ISREG(sa.st_mode) && SameInode(sa, sb);
}

namespace {

// The components of a path, last first.
std::vector<std::string_view> ComponentsBackwards(std::string_view path,
                                                  std::string_view separators) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t cut = path.find_last_of(separators);
    std::string_view part =
        cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (!part.empty()) parts.push_back(part);
    if (cut == std::string_view::npos) break;
    path = path.substr(0, cut);
  }
  return parts;
}

}  // namespace

std::string HostDos::HostPathOf(std::string_view dos_name) {
  Impl& m = *impl_;
  Place p;
  if (m.resolver.Locate(dos_name, p) != kOk || p.device != Device::kNone)
    return std::string(dos_name);
  if (p.exists) return p.HostPath();
  if (p.dir && !p.dot_name && !p.key.empty() && !HasWildcards(p.last)) {
    for (const auto& spelling : Spellings(*p.dir, p.key, &m.source)) {
      if (UsableSpelling(spelling.first))
        return Join(p.dir_path, spelling.first);
    }
  }
  return Join(p.dir_path, p.last);
}

std::string HostDos::HostName(std::string_view dos_path) {
  // Every alias holds a tilde; a path without one is the host's own names.
  if (dos_path.find('~') == std::string_view::npos) return {};
  Place p;
  if (impl_->resolver.Locate(dos_path, p) != kOk || p.device != Device::kNone)
    return {};
  std::string host = p.exists ? p.HostPath() : Join(p.dir_path, p.last);
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
  std::vector<std::string_view> dos = ComponentsBackwards(dos_path, "\\/");
  std::vector<std::string_view> own = ComponentsBackwards(host, "/");
  for (size_t i = 0; i < dos.size(); ++i) {
    if (i >= own.size()) return {};
    std::string upper(own[i]);
    for (char& c : upper) c = AsciiUpper(c);
    if (upper != dos[i]) return host;
  }
  return {};
}

}  // namespace zarnel::platform::host
