// HostDos: opening, creating, reading and writing files, and their stamps.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/host/as_is.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"
#include "platform/host/runner.h"
#include "platform/host/test_pause.h"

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
    f.digest = std::make_shared<ReadDigest>();
  }
  if (access != 1) m.source.Note(p.key, p.host);
  return m.handles.Add(std::move(f), handle);
}

namespace {

// The mode and owner of the file open as source, unknown when there is
// none.
Origin OriginOfSource(HandleTable& handles, Handle source) {
  OpenFile* f = source >= kFirstFileHandle ? handles.Find(source) : nullptr;
  if (!f || f->device != Device::kNone) return {};
  if (f->opened_known) return OriginOf(f->opened);
  struct stat st;
  return fstat(f->fd.get(), &st) == 0 ? OriginOf(st) : Origin();
}

// A new file in p's place, made exclusively under the first usable
// spelling that is free, and locked: for a replacement before it has a
// name. The file takes no more than its input's group may read where a
// set-group-ID directory gave it another group. Its view knows it; given,
// when asked for, is the mode the system gave it from mode.
DosError MakeNewFile(HostDos::Impl& m, const Place& p, const Origin& input,
                     mode_t mode, bool replacing, UniqueFd& out,
                     std::string& spelling, uint32_t* given = nullptr,
                     struct stat* made_st = nullptr) {
  for (const auto& [name, bind] : Spellings(*p.dir, p.key, &m.source)) {
    if (!UsableSpelling(name)) continue;
    bool locked = false;
    auto create = [&] {
      return replacing
                 ? CreateLockedIn(*p.dir, p.dir_path, name, mode, locked)
                 : OpenIn(*p.dir, p.dir_path, name,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY,
                          mode);
    };
    UniqueFd fd(create());
    // No inode or directory block left while held-back replacements keep
    // their old files: settled, those are gone, and the create is tried
    // once more, as one run per file would have had that room.
    if (!fd.valid() && (errno == ENOSPC || errno == EDQUOT) &&
        m.batch.Holding()) {
      if (DosError err = m.batch.Settle()) return err;
      fd.reset(create());
    }
    // A name taken by anything, seen or not: another spelling, or for a
    // replacement, no file at all.
    if (!fd.valid() && errno == EEXIST) {
      if (replacing) return kFileExists;
      continue;
    }
    if (!fd.valid()) return DosErrorOf(errno);
    DosError err = locked ? kOk : HoldLock(fd.get());
    struct stat made;
    if (err == kOk && fstat(fd.get(), &made) != 0) err = DosErrorOf(errno);
    if (err != kOk) {
      UnlinkIn(*p.dir, p.dir_path, name);  // ours, met by another run
      return err;
    }
    if (given) *given = uint32_t(made.st_mode & 07777);
    if (uint32_t(made.st_gid) != input.gid && (made.st_mode & 077)) {
      fchmod(fd.get(), 0600);
      made.st_mode = (made.st_mode & ~07777) | 0600;
    }
    if (made_st) *made_st = made;
    // A replacement's name changes its directory again when it ends, and
    // its end takes the directory's times: once is enough.
    m.resolver.Enter(*p.dir, p.dir_path, p.key, name, bind, false,
                     !replacing);
    m.created.Insert(uint64_t(made.st_dev), uint64_t(made.st_ino));
    out = std::move(fd);
    spelling = name;
    return kOk;
  }
  return kAccessDenied;
}

// As the kernel's protected_regular does for a create: a file in a
// world-writable sticky directory that is neither the runner's nor the
// directory owner's may be another user's trap, planted for the runner
// to write into.
bool OthersInSticky(DirView& view, const std::string& dir_path,
                    const struct stat& st) {
  const uid_t runner = RunnerUser();
  int dfd = DirFd(view, dir_path);
  struct stat dir;
  if (dfd < 0 || fstat(dfd, &dir) != 0) return false;
  return (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) &&
         st.st_uid != runner && st.st_uid != dir.st_uid;
}

// True when a new file may take the place of the file st (open as fd) in
// its directory with all it has: the runner may give it st's owner and
// group and may rename there, and st has no other names and no extended
// attributes (ACLs among them) that a new file would lack.
bool MayReplace(DirView& view, const std::string& dir_path,
                const struct stat& st, int fd) {
  const uid_t runner = RunnerUser();
  if (st.st_nlink != 1) return false;
  // Times of whole seconds only tell no rewrite within the second, and
  // nothing of the output was read to compare: it is written in place.
  if (MtimeNs(st) % 1000000000 == 0 && CtimeNs(st) % 1000000000 == 0)
    return false;
  if (runner != 0 && (st.st_uid != runner || !RunnerInGroup(st.st_gid)))
    return false;
  int dfd = DirFd(view, dir_path);
  if (dfd < 0 || faccessat(dfd, ".", W_OK | X_OK, AT_EACCESS) != 0)
    return false;
  ssize_t size = flistxattr(fd, nullptr, 0);
  if (size <= 0) return size == 0 || errno == ENOTSUP;
  std::vector<char> names(size_t(size) + 1);
  size = flistxattr(fd, names.data(), names.size() - 1);
  if (size < 0) return false;
  // A security label is the policy's, given to a new file as well.
  for (size_t at = 0; at < size_t(size); at += std::strlen(&names[at]) + 1) {
    if (std::strcmp(&names[at], "security.selinux") != 0) return false;
  }
  return true;
}

}  // namespace

ReplacementId NextReplacementId(HostDos::Impl& m) {
  while (m.next_replacement == 0 || m.replacements.count(m.next_replacement) ||
         m.written_in_place.count(m.next_replacement) ||
         m.exchanged.count(m.next_replacement))
    ++m.next_replacement;
  return m.next_replacement++;
}

DosError HostDos::CreateFile(std::string_view name, Handle source,
                             Handle& handle, bool only_new) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone)
    return only_new ? kFileExists : m.OpenDevice(p, 2, handle);
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty() || HasWildcards(p.last)) return kPathNotFound;
  if (p.exists && only_new) return kFileExists;
  Origin input = OriginOfSource(m.handles, source);
  // The source is not converted at the same time by another run.
  if (OpenFile* in = input.known ? m.handles.Find(source) : nullptr) {
    if (DosError err = HoldLock(in->fd.get())) return err;
  }
  OpenFile f;
  f.access = 2;
  f.drive = uint8_t(p.drive);
  if (p.exists) {
    // Emptied in place: it keeps its mode, narrowed before any text goes
    // in so that nobody reads it who could not read the input.
    if (p.is_dir) return kAccessDenied;
    struct stat st;
    bool seen = StatIn(*p.dir, p.dir_path, p.host, st) == 0;
    if (seen && IsReadOnly(st)) return kAccessDenied;
    if (seen && S_ISREG(st.st_mode) && OthersInSticky(*p.dir, p.dir_path, st)) {
      errno = kErrnoOthersInSticky;
      return kAccessDenied;
    }
    // Not emptied for a handle it cannot have.
    if (m.handles.Full()) return kTooManyOpenFiles;
    UniqueFd fd(OpenIn(*p.dir, p.dir_path, p.host, O_RDWR | kEntryOpenFlags));
    if (!fd.valid()) return DosErrorOf(errno);
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kAccessDenied;
    // Not emptied while another run writes it.
    if (DosError err = HoldLock(fd.get())) return err;
    if (ftruncate(fd.get(), 0) != 0) return DosErrorOf(errno);
    Origin own = OriginOf(st);
    uint32_t mode = NarrowMode(own.mode, own, input, st);
    if (mode != own.mode) fchmod(fd.get(), mode);
    f.fd = std::move(fd);
    return m.handles.Add(std::move(f), handle);
  }
  if (m.handles.Full()) return kTooManyOpenFiles;
  // The mode of the file it replaces, or of its input; the owner only of
  // a file it replaces: given at its close.
  Impl::Made made;
  auto gone = p.dir->gone.find(p.key);
  bool again = gone != p.dir->gone.end();
  if (again) {
    made.base = OriginOf(gone->second);
  } else {
    made.base = input;
    made.base.with_owner = false;
  }
  made.input = input;
  // A new output is made as any program makes a file: the input's
  // permission bits less what the umask or the directory's default ACL
  // takes away, which the system applies at the create.
  bool fresh = !again && input.known;
  mode_t mode = fresh ? mode_t(input.mode & 0777) : 0600;
  UniqueFd fd;
  std::string spelling;
  uint32_t given = 0;
  if (DosError err =
          MakeNewFile(m, p, input, mode, false, fd, spelling, &given))
    return err;
  if (fresh) made.base.mode = given;
  made.view = p.dir;
  made.host = spelling;
  f.fd = std::move(fd);
  if (DosError err = m.handles.Add(std::move(f), handle)) return err;
  m.made[handle] = std::move(made);
  return kOk;
}

namespace {

// Where the file to be replaced (target, a regular file's name: one that
// must exist where must_exist) and its new file (name, free, in the same
// directory) are, with a handle to spare; or why a replacement cannot be.
DosError PlacesOfReplacement(HostDos::Impl& m, std::string_view target,
                             std::string_view name, bool must_exist,
                             Place& tp, Place& p) {
  if (DosError err = m.Locate(target, tp)) return err;
  if (tp.device != Device::kNone || tp.dot_name || tp.is_dir)
    return kAccessDenied;
  if (must_exist && !tp.exists) return kFileNotFound;
  if (DosError err = m.Locate(name, p)) return err;
  if (p.device != Device::kNone) return kFileExists;
  if (p.dot_name) return kAccessDenied;
  if (p.last.empty() || HasWildcards(p.last)) return kPathNotFound;
  if (p.exists) return kFileExists;
  if (p.dir != tp.dir) return kNotSameDevice;
  if (m.handles.Full()) return kTooManyOpenFiles;
  return kOk;
}

}  // namespace

DosError HostDos::BeginReplacementOf(std::string_view input, Handle read,
                                     std::string_view name, Handle& handle,
                                     ReplacementId& id) {
  Impl& m = *impl_;
  OpenFile* in = m.handles.Find(read);
  if (!in || in->device != Device::kNone) return kInvalidHandle;
  Place ip, p;
  if (DosError err = PlacesOfReplacement(m, input, name, true, ip, p))
    return err;
  struct stat in_st;
  if (in->opened_known) {
    in_st = in->opened;
  } else if (fstat(in->fd.get(), &in_st) != 0) {
    return DosErrorOf(errno);
  }
  // A read-only input could never take the new file: refused before any
  // of its text is written, so nothing is left beside it.
  if (IsReadOnly(in_st)) {
    errno = EACCES;
    return kAccessDenied;
  }
  // Nor could an immutable or append-only one: refused at its turn, where
  // a held-back exchange would fail only after later files took theirs.
  if (int flags = 0; ioctl(in->fd.get(), FS_IOC_GETFLAGS, &flags) == 0 &&
                     (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0) {
    errno = EPERM;
    return kAccessDenied;
  }
  // The input is locked before its new file is made: a run that meets
  // another's work stops with a sharing violation.
  if (DosError err = HoldLock(in->fd.get())) return err;
  // The new file is its owner's only until the look after the exchange
  // gives it the input's mode as it is then: a neighbour's narrower mode
  // is never widened meanwhile.
  Origin origin = OriginOf(in_st);
  mode_t mode = 0600;
  UniqueFd fd;
  std::string spelling;
  struct stat made_st;
  if (DosError err = MakeNewFile(m, p, origin, mode, true, fd, spelling,
                                 nullptr, &made_st))
    return err;
  Replacement r;
  if (DosError err = r.Begin(*p.dir, p.dir_path, ip.host, in->fd.get(), in_st,
                             in->digest, spelling, fd.get(), made_st)) {
    UnlinkIn(*p.dir, p.dir_path, spelling);
    return err;
  }
  OpenFile f;
  f.access = 2;
  f.drive = uint8_t(p.drive);
  f.fd = std::move(fd);
  if (DosError err = m.handles.Add(std::move(f), handle)) {
    r.Abandon(m.resolver);
    return err;
  }
  id = NextReplacementId(m);
  m.replacements.emplace(id, std::move(r));
  if (in_st.st_nlink > 1) {
    // Its other names keep the text read: met again in this run, they
    // are this file already converted.
    std::pair<uint64_t, uint64_t> key{uint64_t(in_st.st_dev),
                                      uint64_t(in_st.st_ino)};
    Impl::Converted& c = m.converted_linked[key];
    c = Impl::Converted();
    c.dos_path = std::string(input);
    c.st = in_st;
    c.order = m.converted_linked.size();
    m.begun_linked[id] = key;
  }
  return kOk;
}

bool HostDos::HeldByOtherRun(Handle read) {
  OpenFile* in = impl_->handles.Find(read);
  if (!in || in->device != Device::kNone) return false;
  int fd = in->fd.get();
  bool held = RetryAfterSignal([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0 &&
              errno == EWOULDBLOCK;
  ForgetFailure();
  return held;
}

bool HostDos::AwaitOtherRun(std::string_view path, Handle read) {
  Impl& m = *impl_;
  OpenFile* in = m.handles.Find(read);
  if (!in || in->device != Device::kNone) return false;
  int fd = in->fd.get();
  auto try_lock = [fd] {
    return RetryAfterSignal([&] { return flock(fd, LOCK_EX | LOCK_NB); });
  };
  if (try_lock() == 0 || errno != EWOULDBLOCK) return false;
  PauseAt("before-lock-wait");
  // Another run's file is done in moments (its flush at most): looked at
  // every 5 ms, up to the bound.
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  bool locked = false;
  for (;;) {
    struct timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    if (try_lock() == 0) {
      locked = true;
      break;
    }
    if (errno != EWOULDBLOCK) break;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t waited = int64_t(now.tv_sec - start.tv_sec) * 1000 +
                     (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= kOtherRunWaitMs) break;
  }
  ForgetFailure();
  if (!locked) return false;
  struct stat opened, under;
  if (in->opened_known) {
    opened = in->opened;
  } else if (fstat(fd, &opened) != 0) {
    return false;
  }
  Place p;
  if (m.Locate(path, p) != kOk || !p.exists || p.is_dir ||
      StatIn(*p.dir, p.dir_path, p.host, under) != 0)
    return false;  // its open or its replacement meets it
  return !Unchanged(under, opened);
}

bool HostDos::LeaveAsIs(std::string_view input, Handle read,
                        DosError& refusal, bool& late) {
  ForgetFailure();
  Impl& m = *impl_;
  OpenFile* in = m.handles.Find(read);
  if (!in || in->device != Device::kNone) return false;
  Place ip;
  if (m.Locate(input, ip) != kOk || !ip.exists || ip.is_dir ||
      ip.device != Device::kNone)
    return false;
  int dfd = DirFd(*ip.dir, ip.dir_path);
  if (dfd < 0) return false;
  struct stat st;
  if (in->opened_known) {
    st = in->opened;
  } else if (fstat(in->fd.get(), &st) != 0) {
    return false;
  }
  bool sure = true;
  refusal = RefusalInPlace(dfd, in->fd.get(), st, late, sure);
  if (!sure) return false;
  if (refusal != kOk) Failed(refusal, input, errno);
  return true;
}

DosError HostDos::BeginOutputReplacementOf(std::string_view target,
                                           Handle examined, Handle source,
                                           std::string_view name,
                                           Handle& handle, ReplacementId& id,
                                           bool& on_source) {
  Impl& m = *impl_;
  OpenFile* ex = m.handles.Find(examined);
  OpenFile* in = m.handles.Find(source);
  if (!ex || ex->device != Device::kNone || !in ||
      in->device != Device::kNone)
    return kInvalidHandle;
  Place tp, p;
  if (DosError err = PlacesOfReplacement(m, target, name, false, tp, p))
    return err;
  struct stat looked, now;
  if (ex->opened_known) {
    looked = ex->opened;
  } else if (fstat(ex->fd.get(), &looked) != 0) {
    return DosErrorOf(errno);
  }
  // Only the file looked at, as it was then: what another program did to
  // it since (wrote, cut, saved over or removed it) stays and is reported.
  if (!tp.exists ||
      StatIn(*tp.dir, tp.dir_path, tp.host, now) != 0 ||
      !S_ISREG(now.st_mode) || !Unchanged(now, looked) ||
      CtimeNs(now) != CtimeNs(looked)) {
    errno = 0;
    return kSharingViolation;
  }
  if (IsReadOnly(now)) return kAccessDenied;
  if (OthersInSticky(*tp.dir, tp.dir_path, now)) {
    errno = kErrnoOthersInSticky;
    return kAccessDenied;
  }
  Origin text = OriginOfSource(m.handles, source);
  // The source is not converted at the same time by another run.
  if (DosError err = HoldLock(in->fd.get())) {
    on_source = true;
    return err;
  }
  OpenFile f;
  f.access = 2;
  f.drive = uint8_t(p.drive);
  if (MayReplace(*tp.dir, tp.dir_path, now, ex->fd.get())) {
    // Made private; it takes the output's owner and mode at the commit.
    // Not replaced while another run writes it.
    if (DosError err = HoldLock(ex->fd.get())) return err;
    UniqueFd fd;
    std::string spelling;
    struct stat made_st;
    if (DosError err = MakeNewFile(m, p, text, 0600, true, fd, spelling,
                                   nullptr, &made_st))
      return err;
    Replacement r;
    r.SetTextOrigin(text);
    if (DosError err = r.Begin(*p.dir, p.dir_path, tp.host, ex->fd.get(),
                               looked, nullptr, spelling, fd.get(), made_st)) {
      int saved = errno;
      UnlinkIn(*p.dir, p.dir_path, spelling);
      errno = saved;
      return err;
    }
    f.fd = std::move(fd);
    if (DosError err = m.handles.Add(std::move(f), handle)) {
      r.Abandon(m.resolver);
      return err;
    }
    id = NextReplacementId(m);
    m.replacements.emplace(id, std::move(r));
    return kOk;
  }
  // Written in place: locked, so not emptied while another run writes it.
  // The new text goes first to an unnamed file of the run's own, private;
  // the output is looked at once more and emptied only at the commit.
  Impl::InPlaceOutput w;
  w.target.reset(
      OpenIn(*tp.dir, tp.dir_path, tp.host, O_RDWR | kEntryOpenFlags));
  if (!w.target.valid()) return DosErrorOf(errno);
  if (fstat(w.target.get(), &now) != 0 || !S_ISREG(now.st_mode))
    return kAccessDenied;
  if (DosError err = HoldLock(w.target.get())) return err;
  w.looked = looked;
  w.text = text;
  // The new text waits whole in an unnamed file of the run's own, private:
  // in the output's directory where the run may write there, else in
  // TMPDIR, else in /tmp. Nowhere at all: refused before the output is
  // touched.
  UniqueFd fd;
  int err = 0;
  int dfd = DirFd(*tp.dir, tp.dir_path);
  if (dfd >= 0)
    fd.reset(openat(dfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  err = fd.valid() ? 0 : errno;
  const char* tmp = getenv("TMPDIR");
  for (const char* where : {tmp && *tmp ? tmp : nullptr, "/tmp"}) {
    if (fd.valid() || !where) continue;
    fd.reset(open(where, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd.valid() && err == 0) err = errno;
  }
  if (!fd.valid()) {
    errno = err;
    return DosErrorOf(err);
  }
  w.text_fd.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (!w.text_fd.valid()) return DosErrorOf(errno);
  f.fd = std::move(fd);
  if (DosError err = m.handles.Add(std::move(f), handle)) return err;
  id = NextReplacementId(m);
  m.written_in_place.emplace(id, std::move(w));
  return kOk;
}

namespace {

// The new text of an output written in place takes the output's bytes:
// the output looked at once more (what another program wrote to it
// meanwhile stays), its room for the new text reserved first (no room:
// refused, the output untouched), then overwritten from its start and cut
// to the new length, given the text's time; its mode narrowed so that
// nobody reads it who could not read the input. A kill or power loss
// during the copy itself still leaves it part old, part new.
DosError FillInPlace(HostDos::Impl::InPlaceOutput& w) {
  struct stat now, text;
  if (fstat(w.target.get(), &now) != 0 || fstat(w.text_fd.get(), &text) != 0)
    return DosErrorOf(errno);
  if (!Unchanged(now, w.looked) || CtimeNs(now) != CtimeNs(w.looked)) {
    errno = 0;
    return kSharingViolation;
  }
  if (IsReadOnly(now)) return kAccessDenied;
  auto full = [](int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
  };
  // A limit of the file size would cut the copy as a full disk would.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      rlim_t(text.st_size) > limit.rlim_cur) {
    errno = EFBIG;
    return kDiskFull;
  }
  if (text.st_size > 0) {
    int rc = RetryAfterSignal([&] {
      return fallocate(w.target.get(), FALLOC_FL_KEEP_SIZE, 0, text.st_size);
    });
    if (rc != 0) return full(errno) ? kDiskFull : DosErrorOf(errno);
  }
  PauseAt("before-final-copy");
  Origin own = OriginOf(now);
  uint32_t mode = NarrowMode(own.mode, own, w.text, now);
  if (mode != own.mode) fchmod(w.target.get(), mode);
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0; at < text.st_size;) {
    ssize_t n = RetryAfterSignal([&] {
      return pread(w.text_fd.get(), buffer.data(), buffer.size(), at);
    });
    if (n <= 0) return n == 0 ? kSharingViolation : DosErrorOf(errno);
    for (ssize_t done = 0; done < n;) {
      ssize_t k = RetryAfterSignal([&] {
        return pwrite(w.target.get(), buffer.data() + done, size_t(n - done),
                      at + done);
      });
      if (k < 0) return full(errno) ? kDiskFull : DosErrorOf(errno);
      done += k;
    }
    at += n;
  }
  if (ftruncate(w.target.get(), text.st_size) != 0) return DosErrorOf(errno);
  PauseAt("after-final-copy");
  struct timespec times[2] = {{0, UTIME_OMIT}, text.st_mtim};
  futimens(w.target.get(), times);
  return kOk;
}

// The new file of an input a list took is that input from now on: met
// again by its name, it is the same file.
void TakeNewFile(HostDos::Impl& m, const struct stat& input,
                 const struct stat& made) {
  uint32_t number =
      m.taken.Find(uint64_t(input.st_dev), uint64_t(input.st_ino));
  if (number != FileIdMap::kNone)
    m.taken.Set(uint64_t(made.st_dev), uint64_t(made.st_ino), number);
}

}  // namespace

DosError HostDos::CommitReplacementOf(ReplacementId id) {
  Impl& m = *impl_;
  if (auto w = m.written_in_place.find(id); w != m.written_in_place.end()) {
    DosError err = FillInPlace(w->second);
    m.written_in_place.erase(w);
    return err;
  }
  if (auto x = m.exchanged.find(id); x != m.exchanged.end()) {
    ExchangedReplacement done = std::move(x->second);
    m.exchanged.erase(x);
    TakeNewFile(m, done.old_st, done.made_st);
    if (done.lasting) m.batch.NoteExchanged(*done.view, done.dir_path);
    if (m.finish_elsewhere) {
      // The workers' directories are the run's own changes meanwhile.
      m.finish_elsewhere(std::move(done));
      return kOk;
    }
    DosError err = done.Finish();
    m.resolver.Touch(*done.view, done.dir_path);
    return err;
  }
  auto it = m.replacements.find(id);
  if (it == m.replacements.end()) return kInvalidHandle;
  Replacement r = std::move(it->second);
  m.replacements.erase(it);
  if (auto linked = m.begun_linked.find(id); linked != m.begun_linked.end()) {
    Impl::Converted& c = m.converted_linked[linked->second];
    c.committed = true;
    c.made = r.made_stat();
    m.begun_linked.erase(linked);
  }
  TakeNewFile(m, r.input_stat(), r.made_stat());
  return m.batch.Commit(std::move(r));
}

DosError HostDos::AbandonReplacementOf(ReplacementId id) {
  Impl& m = *impl_;
  // Written in place: its text goes; the output is as it was.
  if (m.written_in_place.erase(id)) return kOk;
  if (auto x = m.exchanged.find(id); x != m.exchanged.end()) {
    x->second.Undo();
    m.resolver.Touch(*x->second.view, x->second.dir_path);
    m.exchanged.erase(x);
    return kOk;
  }
  auto it = m.replacements.find(id);
  if (it == m.replacements.end()) return kInvalidHandle;
  DosError err = it->second.Abandon(m.resolver);
  m.replacements.erase(it);
  if (auto linked = m.begun_linked.find(id); linked != m.begun_linked.end()) {
    m.converted_linked.erase(linked->second);
    m.begun_linked.erase(linked);
  }
  return err;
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
        // Its replacement is not to be: the new file goes now.
        auto& open = impl_->replacements;
        for (auto it = open.begin(); it != open.end();) {
          if (it->second.Replaces(f->opened)) {
            it->second.Abandon(impl_->resolver);
            it = open.erase(it);
          } else {
            ++it;
          }
        }
        return kSharingViolation;
      }
      break;
    }
    if (f->digest) f->digest->Add(buffer + moved, size_t(n));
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
  return kOk;
}

DosError HostDos::CloseFile(Handle handle) {
  // The standard handles stay open.
  if (handle < kFirstFileHandle && standard_) return kOk;
  Impl& m = *impl_;
  OpenFile* f = m.handles.Find(handle);
  if (!f) return kInvalidHandle;
  if (auto made = m.made.find(handle); made != m.made.end()) {
    TakeOrigin(f->fd.get(), made->second.base, made->second.input);
    m.durability.Closed(*made->second.view, made->second.host);
    m.made.erase(made);
  }
  // A replacement that uses this descriptor keeps it open (and locked)
  // from now on.
  for (auto& [id, r] : m.replacements) {
    if (r.TakeOver(f->fd.get())) {
      f->fd.release();
      break;
    }
  }
  DosError err = kOk;
  if (f->fd.valid() && close(f->fd.release()) != 0 && errno != EINTR)
    err = DosErrorOf(errno);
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
