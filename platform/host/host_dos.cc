#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/dos_alias.h"
#include "platform/host/dos_view.h"

namespace zarnel::platform::host {
namespace {

constexpr DosError kInsufficientMemory = 8;
constexpr DosError kInvalidAccess = 12;
constexpr DosError kInvalidDrive = 15;
constexpr DosError kNotSameDevice = 17;
constexpr DosError kReadFault = 161;
constexpr Handle kFirstHandle = 5;
constexpr size_t kMaxOpenFiles = 20;
constexpr uint16_t kDevNotWritten = 0x0040;
constexpr uint16_t kNulInfo = 0x8084;

enum class Device { kNone, kNul, kCon, kOther };

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string LowerText(std::string_view s) {
  std::string out;
  for (char c : s) out += Lower(c);
  return out;
}

Device DeviceOf(std::string_view name) {
  if (name.empty() || !IsDeviceName(name)) return Device::kNone;
  std::string base;
  for (char c : name.substr(0, name.find('.'))) base += Upper(c);
  if (base == "NUL") return Device::kNul;
  if (base == "CON") return Device::kCon;
  return Device::kOther;
}

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int FsyncRetry(int fd) {
  int rc;
  do {
    rc = fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

DosError FsyncPath(const std::string& path, bool directory) {
  int fd = OpenRetry(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK |
                                       (directory ? O_DIRECTORY : 0));
  if (fd < 0) return directory ? DosErrorOf(errno) : kOk;
  DosError err = FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
  close(fd);
  return err;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(),
                RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from.c_str(), to.c_str());
}

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Mode and owner of a file, as a created file may inherit them.
struct Origin {
  bool known = false;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
};

Origin OriginOf(const struct stat& st) {
  return {true, uint32_t(st.st_mode & 07777), uint32_t(st.st_uid),
          uint32_t(st.st_gid)};
}

Origin OriginOf(const GoneEntry& g) { return {true, g.mode, g.uid, g.gid}; }

// The mode to give a file whose text came from input, starting from want:
// nobody may read it who could not read the input.
uint32_t NarrowMode(uint32_t want, const Origin& base, const Origin& input,
                    const struct stat& now) {
  uint32_t mode = want & 07777;
  if (!input.known) {
    mode &= ~077u;
  } else {
    uint32_t others = input.mode & 07;
    uint32_t group =
        uint32_t(now.st_gid) == input.gid ? (input.mode >> 3) & 07 : others;
    mode &= ~077u | (group << 3) | others;
  }
  if (uint32_t(now.st_uid) != base.uid) mode &= ~uint32_t(S_ISUID);
  if (uint32_t(now.st_gid) != base.gid) mode &= ~uint32_t(S_ISGID);
  return mode;
}

// The owner a file should have after TakeOrigin.
Origin OwnerFor(const Origin& base, const Origin& input) {
  Origin owner = base;
  if (input.known && (!base.known || base.uid != input.uid)) owner = input;
  return owner;
}

// True when a file in the state st already has what TakeOrigin would give.
bool HasOrigin(const struct stat& st, const Origin& base, const Origin& input) {
  Origin owner = OwnerFor(base, input);
  if (owner.known &&
      (uint32_t(st.st_uid) != owner.uid || uint32_t(st.st_gid) != owner.gid))
    return false;
  uint32_t want = base.known ? base.mode : 0600;
  return (st.st_mode & 07777) ==
         NarrowMode(want, base.known ? base : owner, input, st);
}

// Gives the open file fd the owner and mode of base, as far as allowed,
// never readable by more than input was. Nothing is changed that is right.
void TakeOrigin(int fd, const Origin& base, const Origin& input) {
  struct stat now;
  if (fstat(fd, &now) != 0) return;
  if (HasOrigin(now, base, input)) return;
  Origin owner = OwnerFor(base, input);
  if (owner.known && (uint32_t(now.st_uid) != owner.uid ||
                      uint32_t(now.st_gid) != owner.gid)) {
    if (fchown(fd, owner.uid, owner.gid) != 0) {
      // Not ours to give away (EPERM): the file stays the caller's.
    }
    if (fstat(fd, &now) != 0) return;
  }
  uint32_t want = base.known ? base.mode : 0600;
  uint32_t mode = NarrowMode(want, base.known ? base : owner, input, now);
  if ((now.st_mode & 07777) != mode) fchmod(fd, mode);
}

constexpr uint32_t kFirstStamp = uint32_t{(1 << 5) | 1} << 16;  // 1-1-1980

uint32_t PackStamp(const struct stat& st) {
  time_t t = st.st_mtime;
  struct tm tm;
  if (!localtime_r(&t, &tm)) return kFirstStamp;
  int year = tm.tm_year + 1900;
  if (year < 1980) return kFirstStamp;
  if (year > 2107)
    return (uint32_t{127} << 25) | (12 << 21) | (31 << 16) | (23 << 11) |
           (59 << 5) | 29;
  uint32_t date = uint32_t(year - 1980) << 9 | uint32_t(tm.tm_mon + 1) << 5 |
                  uint32_t(tm.tm_mday);
  uint32_t time = uint32_t(tm.tm_hour) << 11 | uint32_t(tm.tm_min) << 5 |
                  uint32_t(tm.tm_sec / 2);
  return date << 16 | time;
}

uint32_t NowStamp() {
  struct stat st {};
  st.st_mtime = time(nullptr);
  return PackStamp(st);
}

bool UnpackStamp(uint32_t stamp, struct timespec& ts) {
  struct tm tm {};
  tm.tm_year = int(stamp >> 25) + 80;
  tm.tm_mon = int((stamp >> 21) & 15) - 1;
  tm.tm_mday = int((stamp >> 16) & 31);
  tm.tm_hour = int((stamp >> 11) & 31);
  tm.tm_min = int((stamp >> 5) & 63);
  tm.tm_sec = int(stamp & 31) * 2;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday == 0 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 59)
    return false;
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == time_t(-1)) return false;
  ts.tv_sec = t;
  ts.tv_nsec = 0;
  return true;
}

struct OpenFile {
  int fd = -1;
  Device device = Device::kNone;
  uint8_t access = 0;
  uint8_t drive = 0;
  bool written = false;
  bool is_input = false;  // a disk file opened for reading
  uint64_t seq = 0;       // when it was opened
  Origin self;            // its own mode and owner, when an input
  // A file this handle created: its mode and owner are settled at close.
  bool created = false;
  Origin base;
  Origin input;
  std::string dir_path;
  std::string host;
  // How a file opened for reading was at its open: its size and time, so
  // that the size query and the stamp right after need no more calls.
  bool opened_known = false;
  struct stat opened {};
};

// Where a DOS path leads.
struct Place {
  int drive = 0;
  std::string dir_path;    // the host directory holding the last component
  DirView* dir = nullptr;  // its view
  std::string last;        // the last component as given
  std::string key;         // its lookup key
  bool dot_name = false;   // the last component was "." or ".."
  Device device = Device::kNone;
  bool exists = false;
  bool is_dir = false;
  std::string host;  // the entry's host name, when it exists
  std::string dos;   // and its DOS name

  std::string HostPath() const { return Join(dir_path, host); }
};

}  // namespace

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
    case ENOMEDIUM:
#endif
      return kNotReady;
    case EIO:
      return kDeviceFault;
    default:  // EACCES, EPERM, EISDIR, EBUSY, EEXIST, ...
      return kAccessDenied;
  }
}

struct HostDos::Impl {
  std::string roots[26];  // realpath of each drive's root; empty: none
  int current = 2;
  std::vector<std::string> cwd;  // host names below the current root
  std::string cwd_host;
  std::string cwd_dos;  // without drive and leading backslash
  ViewCache views;
  std::vector<OpenFile> files;  // by handle - kFirstHandle
  uint64_t seq = 0;
  Origin last_input;
  // By key: the spelling of the file last opened for reading under it.
  std::unordered_map<std::string, std::string> source;
  // By stamp: the full time of the file GetStamp gave it for.
  std::unordered_map<uint32_t, struct timespec> stamps;

  // Each directory of a path is looked at again at most every 20 ms: our
  // own changes keep its view true, and a batch resolves the same
  // directories many times a millisecond.
  DirView* ViewAt(const std::string& path) {
    int64_t now = MonotonicNs();
    auto hit = checked.find(path);
    if (hit != checked.end() && now - hit->second.second < kRecheckNs)
      return hit->second.first;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      if (hit != checked.end()) checked.erase(hit);
      return nullptr;
    }
    DirView* view = views.Get(path, st);
    if (view) {
      checked[path] = {view, now};
    } else if (hit != checked.end()) {
      checked.erase(hit);
    }
    return view;
  }
  // Forgets the quick answers: after a change the next look is a real one.
  void Recheck() { checked.clear(); }

  static constexpr int64_t kRecheckNs = 20'000'000;
  static int64_t MonotonicNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }
  std::unordered_map<std::string, std::pair<DirView*, int64_t>> checked;
  struct Walk {
    std::string dir_path;
    int64_t when;
  };
  std::unordered_map<std::string, Walk> walks;  // by directory part as given

  std::string PathOf(int drive, const std::vector<std::string>& comps) {
    std::string path = roots[drive];
    for (const auto& c : comps) path = Join(path, c);
    return path;
  }

  DosError Locate(std::string_view path, Place& p) {
    path = path.substr(0, path.find('\0'));  // names end at a zero byte
    const std::string_view given = path;
    int drive = current;
    if (path.size() >= 2 && path[1] == ':') {
      char letter = Upper(path[0]);
      if (letter < 'A' || letter > 'Z') return kPathNotFound;
      drive = letter - 'A';
      path.remove_prefix(2);
    }
    if (roots[drive].empty()) return kPathNotFound;
    p.drive = drive;
    // A batch names the same directory many times a millisecond: its walk
    // is kept as long as the views it went through would be.
    size_t sep = path.find_last_of("\\/");
    std::string_view tail =
        sep == std::string_view::npos ? path : path.substr(sep + 1);
    std::string walk_key(given.substr(0, given.size() - tail.size()));
    int64_t now = MonotonicNs();
    if (tail != "." && tail != "..") {
      auto walked = walks.find(walk_key);
      if (walked != walks.end() && now - walked->second.when < kRecheckNs) {
        p.dir_path = walked->second.dir_path;
        return Finish(p, tail);
      }
    }
    std::vector<std::string> comps;
    if ((path.empty() || !IsSeparator(path[0])) && drive == current)
      comps = cwd;
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
      if (i == path.size() || IsSeparator(path[i])) {
        parts.push_back(path.substr(start, i - start));
        start = i + 1;
      }
    }
    std::string_view last = parts.back();
    parts.pop_back();
    for (std::string_view part : parts) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!comps.empty()) comps.pop_back();
        continue;
      }
      if (HasWildcards(part)) return kPathNotFound;
      DirView* view = ViewAt(PathOf(drive, comps));
      const std::string* host = view ? view->Lookup(DosKey(part)) : nullptr;
      if (!host || !view->names.Find(*host)->is_dir) return kPathNotFound;
      comps.push_back(*host);
    }
    if (last == "." || last == "..") {
      if (last == ".." && !comps.empty()) comps.pop_back();
      p.dot_name = true;
      last = {};
    }
    p.dir_path = PathOf(drive, comps);
    if (!p.dot_name) walks[walk_key] = {p.dir_path, now};
    return Finish(p, last);
  }

  // The rest of Locate once the directory is known.
  DosError Finish(Place& p, std::string_view last) {
    p.dir = ViewAt(p.dir_path);
    if (!p.dir) return kPathNotFound;
    p.last = std::string(last);
    if (last.empty()) return kOk;
    p.key = DosKey(last);
    p.device = DeviceOf(last);
    if (HasWildcards(last)) return kOk;
    if (const std::string* host = p.dir->Lookup(p.key)) {
      const DosNameTable::Entry* e = p.dir->names.Find(*host);
      p.exists = true;
      p.is_dir = e->is_dir;
      p.host = *host;
      p.dos = e->dos;
    }
    return kOk;
  }

  // The DOS path of a host path without links, or empty.
  std::string DosPathOf(const std::string& real) {
    for (int d = 0; d < 26; ++d) {
      const std::string& root = roots[d];
      if (root.empty()) continue;
      std::string_view rest;
      if (root == "/") {
        rest = std::string_view(real).substr(1);
      } else if (real == root) {
        rest = {};
      } else if (real.compare(0, root.size() + 1, root + "/") == 0) {
        rest = std::string_view(real).substr(root.size() + 1);
      } else {
        continue;
      }
      std::string out = std::string(1, char('A' + d)) + ":\\";
      std::string dir = root;
      bool first = true;
      while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string comp(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view()
                                               : rest.substr(slash + 1);
        if (comp.empty()) continue;
        DirView* view = ViewAt(dir);
        const DosNameTable::Entry* e = view ? view->names.Find(comp) : nullptr;
        if (!e) return {};
        if (!first) out += '\\';
        out += e->dos;
        first = false;
        dir = Join(dir, comp);
      }
      return out;
    }
    return {};
  }

  OpenFile* FileOf(Handle handle) {
    if (handle < kFirstHandle) return nullptr;
    size_t i = handle - kFirstHandle;
    if (i >= files.size() || files[i].fd < 0) return nullptr;
    return &files[i];
  }

  DosError AddFile(OpenFile&& f, Handle& handle) {
    size_t i = 0;
    while (i < files.size() && files[i].fd >= 0) ++i;
    if (i >= kMaxOpenFiles) {
      close(f.fd);
      return kTooManyOpenFiles;
    }
    if (i == files.size()) files.emplace_back();
    files[i] = std::move(f);
    handle = Handle(kFirstHandle + i);
    return kOk;
  }

  // The input a new file's text comes from: the newest file open for
  // reading, else the one opened for reading last.
  Origin CurrentInput() const {
    const OpenFile* best = nullptr;
    for (const auto& f : files)
      if (f.fd >= 0 && f.is_input && (!best || f.seq > best->seq)) best = &f;
    return best ? best->self : last_input;
  }

  DosError OpenDevice(const Place& p, uint8_t access, Handle& handle) {
    int flags = access == 0 ? O_RDONLY : access == 1 ? O_WRONLY : O_RDWR;
    int fd = -1;
    if (p.device == Device::kNul) {
      fd = OpenRetry("/dev/null", flags);
    } else if (p.device == Device::kCon) {
      fd = OpenRetry("/dev/tty", flags | O_NOCTTY);
      // Without a terminal the screen is standard error.
      if (fd < 0 && access == 1) fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    }
    if (fd < 0) return kNotReady;
    OpenFile f;
    f.fd = fd;
    f.device = p.device;
    f.access = access;
    f.drive = uint8_t(p.drive);
    return AddFile(std::move(f), handle);
  }

  // Host spellings for a new entry under key in view, best first; the
  // second of each pair is the DOS name to bind it to, if any.
  std::vector<std::pair<std::string, std::string>> Spellings(
      const DirView& view, const std::string& key, bool from_source) {
    std::vector<std::pair<std::string, std::string>> out;
    if (auto g = view.gone.find(key); g != view.gone.end())
      out.emplace_back(g->second.host, g->second.dos);
    if (auto t = view.typed.find(key); t != view.typed.end())
      out.emplace_back(t->second, "");
    if (from_source) {
      auto s = source.find(key);
      if (s != source.end() && DosKey(view.names.NaturalName(s->second)) == key)
        out.emplace_back(s->second, "");
    }
    std::string name = NameOfKey(key);
    out.emplace_back(LowerText(name), "");
    out.emplace_back(name, "");
    return out;
  }

  static bool UsableSpelling(std::string_view s) {
    return !s.empty() && s != "." && s != ".." && s.size() <= NAME_MAX &&
           s.find('/') == std::string_view::npos &&
           s.find('\0') == std::string_view::npos;
  }

  // Enters a new host entry made under key into view.
  void Enter(DirView& view, const std::string& dir_path, const std::string& key,
             const std::string& host, const std::string& bind, bool is_dir) {
    std::string dos;
    if (!bind.empty() && view.names.Bind(host, bind, is_dir))
      dos = bind;
    else
      dos = view.names.Add(host, is_dir);
    if (DosKey(dos) != key) view.bound[key] = host;
    view.gone.erase(key);
    views.Touch(view, dir_path);
  }

  // Puts the files created and closed in view on the disk, with the
  // directory, before an entry there goes away.
  DosError SyncPending(DirView& view, const std::string& dir_path,
                       const std::string& except) {
    ForgetUnsynced(view, except);
    if (view.unsynced.empty()) return kOk;
    for (auto it = view.unsynced.begin(); it != view.unsynced.end();) {
      DosError err = kOk;
      if (it->second >= 0) {
        if (FsyncRetry(it->second) != 0) err = DosErrorOf(errno);
        close(it->second);
        --kept_fds;
      } else {
        err = FsyncPath(Join(dir_path, it->first), false);
      }
      it = view.unsynced.erase(it);
      if (err != kOk) return err;
    }
    return SyncDirectory(view, dir_path);
  }

  void ForgetUnsynced(DirView& view, const std::string& host) {
    auto it = view.unsynced.find(host);
    if (it == view.unsynced.end()) return;
    if (it->second >= 0) {
      close(it->second);
      --kept_fds;
    }
    view.unsynced.erase(it);
  }

  // Descriptors kept for syncing, in all views; a few are enough for the
  // in-place case, the rest are synced by path.
  static constexpr int kMaxKeptFds = 8;
  int kept_fds = 0;

  // Renames a's entry to spelling in b's directory, never over another.
  int RenameIn(Place& a, Place& b, const std::string& spelling) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    int afd = DirFd(*a.dir, a.dir_path);
    int bfd = DirFd(*b.dir, b.dir_path);
    if (afd >= 0 && bfd >= 0) {
      if (renameat2(afd, a.host.c_str(), bfd, spelling.c_str(),
                    RENAME_NOREPLACE) == 0)
        return 0;
      if (errno != EINVAL && errno != ENOSYS) return -1;
    }
#endif
    return RenameNoReplace(a.HostPath(), Join(b.dir_path, spelling));
  }

  // lstat and open of an entry of a view, relative to its directory: no
  // walk of the whole path each time.
  int StatIn(DirView& view, const std::string& dir_path,
             const std::string& host, struct stat& st) {
    int dfd = DirFd(view, dir_path);
    if (dfd < 0) return lstat(Join(dir_path, host).c_str(), &st);
    return fstatat(dfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  }
  int OpenIn(DirView& view, const std::string& dir_path,
             const std::string& host, int flags, mode_t mode = 0) {
    int dfd = DirFd(view, dir_path);
    if (dfd < 0) return OpenRetry(Join(dir_path, host).c_str(), flags, mode);
    int fd;
    do {
      fd = openat(dfd, host.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // The directory of a view as a descriptor, for *at calls; -1 when it
  // cannot be had (callers then go by path).
  int DirFd(DirView& view, const std::string& dir_path) {
    if (view.sync_fd >= 0) return view.sync_fd;
    int fd = OpenRetry(dir_path.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_DIRECTORY);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || uint64_t(st.st_dev) != view.dev ||
        uint64_t(st.st_ino) != view.ino) {
      close(fd);
      return -1;
    }
    view.sync_fd = fd;
    return fd;
  }

  // The directory's own entries on the disk, through a descriptor the view
  // keeps for the run.
  DosError SyncDirectory(DirView& view, const std::string& dir_path) {
    int fd = DirFd(view, dir_path);
    if (fd < 0) return FsyncPath(dir_path, true);  // replaced: as it is now
    return FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
  }
};

HostDos::HostDos() : impl_(std::make_unique<Impl>()) {}
HostDos::~HostDos() {
  for (auto& f : impl_->files)
    if (f.fd >= 0) close(f.fd);
}

std::string HostDos::Init(std::string_view drive_map) {
  Impl& m = *impl_;
  for (auto& r : m.roots) r.clear();
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
      s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
      s.remove_suffix(1);
    return s;
  };
  drive_map = trim(drive_map);
  if (drive_map.empty()) drive_map = "C=/";
  while (!drive_map.empty()) {
    size_t comma = drive_map.find(',');
    std::string_view item = trim(drive_map.substr(0, comma));
    drive_map = comma == std::string_view::npos ? std::string_view()
                                                : drive_map.substr(comma + 1);
    if (item.empty()) continue;
    std::string shown = "ZARNEL_DRIVES: \"" + std::string(item) + "\"";
    char letter = Upper(item[0]);
    if (item.size() < 3 || item[1] != '=' || letter < 'A' || letter > 'Z' ||
        item[2] != '/')
      return shown + " is not of the form C=/absolute/path";
    std::string& root = m.roots[letter - 'A'];
    if (!root.empty()) return shown + ": drive " + letter + ": is mapped twice";
    std::string path(item.substr(2));
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
      return shown + ": " + std::strerror(errno);
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
      return shown + ": not a directory";
    root = real;
  }
  auto within = [](const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" ||
           inner.compare(0, outer.size() + 1, outer + "/") == 0;
  };
  for (int a = 0; a < 26; ++a) {
    for (int b = a + 1; b < 26; ++b) {
      if (m.roots[a].empty() || m.roots[b].empty()) continue;
      if (within(m.roots[a], m.roots[b]) || within(m.roots[b], m.roots[a]))
        return std::string("ZARNEL_DRIVES: the roots of ") + char('A' + a) +
               ": (" + m.roots[a] + ") and " + char('A' + b) + ": (" +
               m.roots[b] + ") nest; drive roots must not nest";
    }
  }
  char cwd[PATH_MAX];
  char real[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd) || !realpath(cwd, real))
    return std::string("cannot read the working directory: ") +
           std::strerror(errno);
  std::string dos = m.DosPathOf(real);
  if (dos.empty())
    return std::string("the working directory ") + real +
           " is on no drive of ZARNEL_DRIVES";
  m.current = dos[0] - 'A';
  m.cwd_host = real;
  m.cwd_dos = dos.substr(3);
  m.cwd.clear();
  const std::string& root = m.roots[m.current];
  std::string_view rest = std::string_view(m.cwd_host).substr(root.size());
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    if (slash != 0) m.cwd.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

std::string HostDos::ToDosArgument(std::string_view word) {
  Impl& m = *impl_;
  if (word.empty()) return std::string(word);
  std::string path =
      word[0] == '/' ? std::string(word) : Join(m.cwd_host, word);
  char real[PATH_MAX];
  struct stat st;
  if (realpath(path.c_str(), real) && lstat(real, &st) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    // Outside every drive: empty, the caller refuses the word, since as
    // typed it would name another file on the current drive.
    return m.DosPathOf(real);
  }
  // A DOS path typed as such ("D:x", "..\\a.txt") stays one; relative to
  // the working directory it is made full here, as the working directory
  // may be too deep for DOS to report.
  bool drive_spec = word.size() >= 2 && word[1] == ':' &&
                    Upper(word[0]) >= 'A' && Upper(word[0]) <= 'Z';
  if (drive_spec || word.find('\\') != std::string_view::npos) {
    std::string_view rest = drive_spec ? word.substr(2) : word;
    bool here = !drive_spec || Upper(word[0]) - 'A' == m.current;
    if (!here || m.cwd_dos.empty() || (!rest.empty() && IsSeparator(rest[0])))
      return std::string(word);
    std::string full =
        std::string(1, char('A' + m.current)) + ":\\" + m.cwd_dos;
    if (!rest.empty()) full += "\\" + std::string(rest);
    return full;
  }
  // Not there yet: the DOS form of the directories that exist, then the
  // rest as typed.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<std::string> rest;
  while (true) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(word);
    rest.insert(rest.begin(), path.substr(slash + 1));
    path.erase(slash == 0 ? 1 : slash);
    if (realpath(path.c_str(), real) && stat(real, &st) == 0 &&
        S_ISDIR(st.st_mode))
      break;
    if (path == "/") return std::string(word);
  }
  std::string dos = m.DosPathOf(real);
  if (dos.empty()) return dos;
  const std::string typed = rest.back();
  bool new_name = rest.size() == 1 && !typed.empty() && typed != "." &&
                  typed != ".." && !HasWildcards(typed);
  DirView* view = new_name ? m.ViewAt(real) : nullptr;
  if (view && PlainDosName(typed).empty() && !IsDeviceName(typed)) {
    // A long name that names nothing yet gets the alias it will have, so
    // that DOS's cut of it can never reach another file ("longername.txt"
    // is not LONGERNA.TXT).
    std::string alias = view->names.NaturalName(typed);
    if (!alias.empty()) rest.back() = alias;
  }
  for (const auto& part : rest) {
    if (dos.back() != '\\') dos += '\\';
    dos += part;
  }
  if (view) view->typed[DosKey(rest.back())] = typed;
  return dos;
}

uint8_t HostDos::CurrentDrive() { return uint8_t(impl_->current); }

DosError HostDos::CurrentDirectory(uint8_t drive, CountedText<64>& dir) {
  Impl& m = *impl_;
  int d = drive == 0 ? m.current : drive - 1;
  if (d < 0 || d >= 26 || m.roots[d].empty()) return kInvalidDrive;
  if (d != m.current) {
    dir.Clear();
    return kOk;
  }
  // Never a cut directory: a shorter one may be another directory.
  if (m.cwd_dos.size() > CountedText<64>::kCapacity) return kPathNotFound;
  dir = m.cwd_dos;
  return kOk;
}

DosError HostDos::FindFirst(std::string_view pattern, uint8_t attr_mask,
                            SearchRecord& search) {
  Impl& m = *impl_;
  search.matches.clear();
  search.next = 0;
  Place p;
  if (DosError err = m.Locate(pattern, p)) return err;
  if (p.last.empty()) return p.dot_name ? kNoMoreFiles : kPathNotFound;
  if (attr_mask == kAttrVolume) return kNoMoreFiles;  // no volume labels
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  int dfd = OpenRetry(p.dir_path.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return kPathNotFound;
  for (const auto& [host, e] : p.dir->names.entries()) {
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
    d.stamp = PackStamp(st);
    d.size = e.is_dir ? 0 : int64_t(st.st_size);
    search.matches.push_back(d);
  }
  close(dfd);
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
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone) return m.OpenDevice(p, access, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty()) return kPathNotFound;
  if (!p.exists) return kFileNotFound;
  if (p.is_dir) return kAccessDenied;
  struct stat st;
  if (access != 0 && m.StatIn(*p.dir, p.dir_path, p.host, st) == 0 &&
      IsReadOnly(st))
    return kAccessDenied;
  // Regular files only (checked below), on which O_NONBLOCK does nothing:
  // a pipe that took a file's place never blocks us.
  int fd = m.OpenIn(*p.dir, p.dir_path, p.host,
                    (access == 0   ? O_RDONLY
                     : access == 1 ? O_WRONLY
                                   : O_RDWR) |
                        O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return DosErrorOf(errno);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return kAccessDenied;
  }
  OpenFile f;
  f.fd = fd;
  f.access = access;
  f.drive = uint8_t(p.drive);
  f.written = false;
  if (access == 0) {
    f.opened_known = true;
    f.opened = st;
  }
  if (access != 1) {
    f.is_input = true;
    f.seq = ++m.seq;
    f.self = OriginOf(st);
    m.last_input = f.self;
    m.source[p.key] = p.host;
  }
  return m.AddFile(std::move(f), handle);
}

DosError HostDos::Create(std::string_view name, Handle& handle) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone) return m.OpenDevice(p, 2, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty() || HasWildcards(p.last)) return kPathNotFound;
  Origin input = m.CurrentInput();
  OpenFile f;
  f.access = 2;
  f.drive = uint8_t(p.drive);
  if (p.exists) {
    // Emptied in place: it keeps its mode, narrowed before any text goes
    // in so that nobody reads it who could not read the input.
    if (p.is_dir) return kAccessDenied;
    struct stat st;
    if (m.StatIn(*p.dir, p.dir_path, p.host, st) == 0 && IsReadOnly(st))
      return kAccessDenied;
    int fd = m.OpenIn(*p.dir, p.dir_path, p.host,
                      O_RDWR | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return DosErrorOf(errno);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return kAccessDenied;
    }
    Origin own = OriginOf(st);
    uint32_t mode = NarrowMode(own.mode, own, input, st);
    if (mode != own.mode) fchmod(fd, mode);
    f.fd = fd;
    return m.AddFile(std::move(f), handle);
  }
  for (const auto& [spelling, bind] : m.Spellings(*p.dir, p.key, true)) {
    if (!Impl::UsableSpelling(spelling)) continue;
    int fd = m.OpenIn(*p.dir, p.dir_path, spelling,
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return DosErrorOf(errno);
    auto gone = p.dir->gone.find(p.key);
    f.base = gone != p.dir->gone.end() ? OriginOf(gone->second) : input;
    f.input = input;
    m.Enter(*p.dir, p.dir_path, p.key, spelling, bind, false);
    f.fd = fd;
    f.created = true;
    f.dir_path = p.dir_path;
    f.host = spelling;
    return m.AddFile(std::move(f), handle);
  }
  return kAccessDenied;
}

DosError HostDos::Read(Handle handle, char* buffer, uint32_t count,
                       uint32_t& moved) {
  moved = 0;
  OpenFile* f = impl_->FileOf(handle);
  if (!f) return kInvalidHandle;
  if (f->access == 1) return kAccessDenied;
  while (moved < count) {
    ssize_t n = read(f->fd, buffer + moved, count - moved);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (moved > 0) break;
      return errno == EIO ? kReadFault : DosErrorOf(errno);
    }
    if (n == 0) break;
    moved += uint32_t(n);
    if (f->device != Device::kNone) break;  // a line at a time
  }
  return kOk;
}

DosError HostDos::Write(Handle handle, const char* buffer, uint32_t count,
                        uint32_t& moved) {
  moved = 0;
  OpenFile* f = impl_->FileOf(handle);
  if (!f) return kInvalidHandle;
  if (f->access == 0) return kAccessDenied;
  if (count == 0) {
    // As DOS: a write of nothing cuts the file at the current position.
    if (f->device == Device::kNone) {
      off_t at = lseek(f->fd, 0, SEEK_CUR);
      if (at < 0 || ftruncate(f->fd, at) != 0) return DosErrorOf(errno);
      f->written = true;
    }
    return kOk;
  }
  while (moved < count) {
    ssize_t n = write(f->fd, buffer + moved, count - moved);
    if (n < 0 && errno == EINTR) continue;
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
  Impl& m = *impl_;
  OpenFile* f = m.FileOf(handle);
  if (!f) return kInvalidHandle;
  DosError err = kOk;
  bool kept = false;
  if (f->created) {
    TakeOrigin(f->fd, f->base, f->input);
    if (DirView* view = m.ViewAt(f->dir_path)) {
      // Kept open until it is synced: a reopen costs a path walk.
      kept = m.kept_fds < Impl::kMaxKeptFds &&
             view->unsynced.find(f->host) == view->unsynced.end();
      if (kept) ++m.kept_fds;
      auto [it, added] = view->unsynced.emplace(f->host, kept ? f->fd : -1);
      (void)it;
      (void)added;
    }
  }
  if (!kept && close(f->fd) != 0 && errno != EINTR) err = DosErrorOf(errno);
  *f = OpenFile();
  return err;
}

DosError HostDos::FileSize(Handle handle, int64_t& size) {
  size = 0;
  OpenFile* f = impl_->FileOf(handle);
  if (!f) return kInvalidHandle;
  if (f->device != Device::kNone) return kOk;
  struct stat st;
  if (f->opened_known) {
    st = f->opened;
  } else if (fstat(f->fd, &st) != 0) {
    return DosErrorOf(errno);
  }
  size = st.st_size;
  return kOk;
}

DosError HostDos::GetStamp(Handle handle, uint32_t& stamp) {
  stamp = 0;
  OpenFile* f = impl_->FileOf(handle);
  if (!f) return kInvalidHandle;
  if (f->device != Device::kNone) {
    stamp = NowStamp();
    return kOk;
  }
  struct stat st;
  if (f->opened_known) {
    st = f->opened;
  } else if (fstat(f->fd, &st) != 0) {
    return DosErrorOf(errno);
  }
  stamp = PackStamp(st);
#ifdef __APPLE__
  impl_->stamps[stamp] = st.st_mtimespec;
#else
  impl_->stamps[stamp] = st.st_mtim;
#endif
  return kOk;
}

DosError HostDos::SetStamp(Handle handle, uint32_t stamp) {
  OpenFile* f = impl_->FileOf(handle);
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
  else if (!UnpackStamp(stamp, times[1]))
    return kAccessDenied;
  if (futimens(f->fd, times) != 0) return DosErrorOf(errno);
  return kOk;
}

DosError HostDos::DeviceInfo(Handle handle, uint16_t& info) {
  info = 0;
  OpenFile* f = impl_->FileOf(handle);
  if (!f) return kInvalidHandle;
  switch (f->device) {
    case Device::kNul:
      info = kNulInfo;
      break;
    case Device::kCon:
      info = kDevConsole;
      break;
    default:
      info = uint16_t(f->drive | (f->written ? 0 : kDevNotWritten));
  }
  return kOk;
}

DosError HostDos::Delete(std::string_view name) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone || p.dot_name) return kAccessDenied;
  if (p.last.empty()) return kPathNotFound;
  if (!p.exists) return kFileNotFound;
  if (p.is_dir) return kAccessDenied;
  struct stat st;
  if (m.StatIn(*p.dir, p.dir_path, p.host, st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kFileNotFound;
  if (IsReadOnly(st)) return kAccessDenied;
  // What takes this file's place must be on the disk before it goes.
  if (DosError err = m.SyncPending(*p.dir, p.dir_path, p.host)) return err;
  int dfd = m.DirFd(*p.dir, p.dir_path);
  int rc = dfd >= 0 ? unlinkat(dfd, p.host.c_str(), 0)
                    : unlink(p.HostPath().c_str());
  if (rc != 0) return DosErrorOf(errno);
  GoneEntry gone{p.host, p.dos, uint32_t(st.st_mode & 07777),
                 uint32_t(st.st_uid), uint32_t(st.st_gid)};
  p.dir->gone[DosKey(p.dos)] = gone;
  p.dir->gone[p.key] = gone;
  p.dir->names.Remove(p.host);
  m.views.Touch(*p.dir, p.dir_path);
  return kOk;
}

DosError HostDos::Rename(std::string_view from, std::string_view to) {
  Impl& m = *impl_;
  Place a, b;
  if (DosError err = m.Locate(from, a)) return err;
  if (a.device != Device::kNone || a.dot_name) return kAccessDenied;
  if (a.last.empty()) return kPathNotFound;
  if (!a.exists) return kFileNotFound;
  if (a.is_dir) return kAccessDenied;
  if (DosError err = m.Locate(to, b)) return err;
  if (a.drive != b.drive) return kNotSameDevice;
  if (b.device != Device::kNone || b.dot_name || b.exists) return kAccessDenied;
  if (b.last.empty() || HasWildcards(b.last)) return kPathNotFound;
  struct stat st;
  if (m.StatIn(*a.dir, a.dir_path, a.host, st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kFileNotFound;
  if (IsReadOnly(st)) return kAccessDenied;
  // Onto a name the run deleted: the mode and owner that name had.
  auto gone = b.dir->gone.find(b.key);
  if (gone != b.dir->gone.end() &&
      !HasOrigin(st, OriginOf(gone->second), OriginOf(st))) {
    int fd = m.OpenIn(*a.dir, a.dir_path, a.host,
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
      struct stat now;
      if (fstat(fd, &now) == 0 && S_ISREG(now.st_mode))
        TakeOrigin(fd, OriginOf(gone->second), OriginOf(now));
      close(fd);
    }
  }
  for (const auto& [spelling, bind] : m.Spellings(*b.dir, b.key, false)) {
    if (!Impl::UsableSpelling(spelling)) continue;
    if (m.RenameIn(a, b, spelling) != 0) {
      if (errno == EEXIST) continue;
      return DosErrorOf(errno);
    }
    auto moved = a.dir->unsynced.find(a.host);
    bool was_unsynced = moved != a.dir->unsynced.end();
    int kept_fd = was_unsynced ? moved->second : -1;
    if (was_unsynced) a.dir->unsynced.erase(moved);
    a.dir->names.Remove(a.host);
    if (a.dir != b.dir) m.views.Touch(*a.dir, a.dir_path);  // Enter does b's
    m.Enter(*b.dir, b.dir_path, b.key, spelling, bind, false);
    if (was_unsynced) b.dir->unsynced[spelling] = kept_fd;
    DosError err = m.SyncDirectory(*b.dir, b.dir_path);
    if (err == kOk && a.dir != b.dir) err = m.SyncDirectory(*a.dir, a.dir_path);
    return err;
  }
  return kAccessDenied;
}

}  // namespace zarnel::platform::host
