// HostDos: deleting and renaming entries, and telling two names of one
// file.

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"
#include "platform/host/test_pause.h"

namespace zarnel::platform::host {
namespace {

// Both ends of a rename: an existing file to move, and a place on the
// same drive.
DosError LocateMove(HostDos::Impl& m, std::string_view from,
                    std::string_view to, Place& a, Place& b) {
  if (DosError err = m.Locate(from, a)) return err;
  if (a.device != Device::kNone || a.dot_name) return kAccessDenied;
  if (a.last.empty()) return kPathNotFound;
  if (!a.exists) return kFileNotFound;
  if (a.is_dir) return kAccessDenied;
  if (DosError err = m.Locate(to, b)) return err;
  if (a.drive != b.drive) return kNotSameDevice;
  return kOk;
}

}  // namespace

DosError HostDos::DeleteEntry(std::string_view name) {
  Impl& m = *impl_;
  Place p;
  if (DosError err = m.Locate(name, p)) return err;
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

DosError HostDos::RenameEntry(std::string_view from, std::string_view to) {
  Impl& m = *impl_;
  Place a, b;
  if (DosError err = LocateMove(m, from, to, a, b)) return err;
  if (b.device != Device::kNone || b.dot_name || b.exists) return kAccessDenied;
  if (b.last.empty() || HasWildcards(b.last)) return kPathNotFound;
  struct stat st;
  if (StatIn(*a.dir, a.dir_path, a.host, st) != 0) return DosErrorOf(errno);
  if (!S_ISREG(st.st_mode)) return kFileNotFound;
  if (IsReadOnly(st)) return kAccessDenied;
  // Onto a name the run deleted: the mode and owner that name had. Its
  // text is that file's when it is the file this run made from it.
  auto gone = b.dir->gone.find(b.key);
  bool made = m.created.Contains(uint64_t(st.st_dev), uint64_t(st.st_ino));
  Origin text = gone != b.dir->gone.end() && made ? OriginOf(gone->second)
                                                  : OriginOf(st);
  if (gone != b.dir->gone.end() &&
      !HasOrigin(st, OriginOf(gone->second), text)) {
    UniqueFd fd(OpenIn(*a.dir, a.dir_path, a.host, O_RDONLY | kEntryOpenFlags));
    struct stat now;
    if (fd.valid() && fstat(fd.get(), &now) == 0 && S_ISREG(now.st_mode))
      TakeOrigin(fd.get(), OriginOf(gone->second), text);
  }
  for (const auto& [spelling, bind] : Spellings(*b.dir, b.key, nullptr)) {
    if (!UsableSpelling(spelling)) continue;
    if (RenameIn(*a.dir, a.dir_path, a.host, *b.dir, b.dir_path, spelling) !=
        0) {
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

bool HostDos::SameFile(std::string_view a, std::string_view b) {
  if (a == b) return true;
  Impl& m = *impl_;
  Place pa, pb;
  if (m.Locate(a, pa) != kOk || m.Locate(b, pb) != kOk) return false;
  if (!pa.exists || !pb.exists || pa.is_dir || pb.is_dir ||
      pa.device != Device::kNone || pb.device != Device::kNone)
    return false;
  // Hard links, and one file under two drives: the same device and inode.
  struct stat sa, sb;
  return StatIn(*pa.dir, pa.dir_path, pa.host, sa) == 0 &&
         StatIn(*pb.dir, pb.dir_path, pb.host, sb) == 0 &&
         S_ISREG(sa.st_mode) && SameInode(sa, sb);
}

std::string HostDos::ConvertedAs(std::string_view path) {
  Impl& m = *impl_;
  if (m.converted_linked.empty()) return {};
  Place p;
  if (m.Locate(path, p) != kOk || !p.exists || p.is_dir ||
      p.device != Device::kNone)
    return {};
  struct stat st;
  if (StatIn(*p.dir, p.dir_path, p.host, st) != 0 || !S_ISREG(st.st_mode))
    return {};
  auto it = m.converted_linked.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  // The file read, as it was read: not a new file that took its number.
  // (Its change time moved when the converted text took one of its names.)
  if (it == m.converted_linked.end() || it->second.dos_path == path ||
      st.st_size != it->second.st.st_size ||
      MtimeNs(st) != MtimeNs(it->second.st))
    return {};
  return it->second.dos_path;
}

uint32_t HostDos::TakeInput(std::string_view path, uint32_t index,
                           ReplacementId ahead) {
  Impl& m = *impl_;
  struct stat st;
  if (auto x = m.exchanged.find(ahead); ahead != 0 && x != m.exchanged.end()) {
    st = x->second.old_st;
  } else {
    Place p;
    if (m.Locate(path, p) != kOk || !p.exists || p.is_dir ||
        p.device != Device::kNone ||
        StatIn(*p.dir, p.dir_path, p.host, st) != 0 || !S_ISREG(st.st_mode))
      return index;  // the conversion meets and reports what is there
  }
  uint32_t first = m.taken.Find(uint64_t(st.st_dev), uint64_t(st.st_ino));
  if (first != FileIdMap::kNone) return first;
  m.taken.Set(uint64_t(st.st_dev), uint64_t(st.st_ino), index);
  return index;
}

DosError HostDos::OwnOutput(std::string_view path) {
  Impl& m = *impl_;
  if (m.own_count == 0) return kOk;
  ForgetFailure();
  Place p;
  struct stat st;
  if (m.Locate(path, p) != kOk || !p.exists || p.is_dir ||
      p.device != Device::kNone ||
      StatIn(*p.dir, p.dir_path, p.host, st) != 0 || !m.IsOwnOutput(st))
    return kOk;
  return Failed(kAccessDenied, path, kErrnoOwnOutput);
}

namespace {

// A name of the run's own temporary form for a link beside another name.
std::string RelinkTemp(uint64_t n) {
  return std::to_string(7000000000ull + uint64_t(getpid() % 100000) * 10000 +
                        n % 10000) +
         ".$$$";
}

}  // namespace

DosError HostDos::RelinkToConverted(std::string_view path) {
  Impl& m = *impl_;
  if (m.converted_linked.empty()) return kOk;
  ForgetFailure();
  Place p;
  struct stat st;
  if (m.Locate(path, p) != kOk || !p.exists || p.is_dir ||
      p.device != Device::kNone ||
      StatIn(*p.dir, p.dir_path, p.host, st) != 0 || !S_ISREG(st.st_mode))
    return kOk;
  auto it = m.converted_linked.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  if (it == m.converted_linked.end() || !it->second.committed) return kOk;
  Impl::Converted& c = it->second;
  ++c.reached;  // whatever becomes of it, its own line says
  auto keeps = [&](DosError error, int err) {
    return Failed(error, path, err);
  };
  // Written since it was read: its names hold that text, not the one read.
  if (!Unchanged(st, c.st)) return keeps(kSharingViolation, 0);
  // The converted file under its first name (a held-back batch is done
  // first by the look).
  Place first;
  struct stat now;
  if (m.Locate(c.dos_path, first) != kOk || !first.exists ||
      StatIn(*first.dir, first.dir_path, first.host, now) != 0 ||
      !SameInode(now, c.made))
    return keeps(kSharingViolation, 0);
  int from = DirFd(*first.dir, first.dir_path);
  int to = DirFd(*p.dir, p.dir_path);
  if (from < 0 || to < 0) return keeps(DosErrorOf(errno), errno);
  // A link to it beside the name, then the two exchanged: the name never
  // goes missing and holds the old file or the new one.
  std::string temp;
  for (int tries = 0;; ++tries) {
    temp = RelinkTemp(m.next_relink++);
    if (linkat(from, first.host.c_str(), to, temp.c_str(), 0) == 0) break;
    if (errno != EEXIST || tries == 100) return keeps(DosErrorOf(errno), errno);
  }
  struct stat linked;
  if (fstatat(to, temp.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameInode(linked, c.made))
    return keeps(kSharingViolation, 0);  // not ours to remove
  PauseAt("before-relink");
  if (ExchangeAt(to, temp, p.host) != 0) {
    // No exchange here (or the name went): the name keeps what it has.
    int err = errno;
    unlinkat(to, temp.c_str(), 0);
    m.resolver.Touch(*p.dir, p.dir_path);
    if (err == EINVAL || err == ENOSYS) err = EOPNOTSUPP;
    return keeps(DosErrorOf(err), err);
  }
  PauseAt("after-relink");
  // What came out must be the old file: a save meanwhile is put back.
  struct stat out;
  bool old = fstatat(to, temp.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
             Unchanged(out, c.st);
  if (!old) {
    ExchangeAt(to, temp, p.host);
    struct stat back;
    if (fstatat(to, temp.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(back, c.made))
      unlinkat(to, temp.c_str(), 0);
    m.resolver.Touch(*p.dir, p.dir_path);
    return keeps(kSharingViolation, 0);
  }
  unlinkat(to, temp.c_str(), 0);
  m.resolver.Touch(*p.dir, p.dir_path);
  if (m.durability.Lasting(*p.dir, p.dir_path))
    m.durability.SyncDirectory(*p.dir, p.dir_path);
  return kOk;
}

std::vector<std::pair<std::string, uint32_t>> HostDos::NamesKeepingOldText() {
  Impl& m = *impl_;
  std::vector<std::pair<uint64_t, std::pair<std::string, uint32_t>>> found;
  for (auto& [key, c] : m.converted_linked) {
    if (!c.committed || c.st.st_nlink < 2) continue;
    uint32_t others = uint32_t(c.st.st_nlink - 1);
    if (others > c.reached)
      found.push_back({c.order, {c.dos_path, others - c.reached}});
  }
  m.converted_linked.clear();
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::string, uint32_t>> out;
  for (auto& f : found) out.push_back(std::move(f.second));
  return out;
}

uint32_t HostDos::OtherNames(Handle handle) {
  OpenFile* f = impl_->handles.Find(handle);
  if (!f || f->device != Device::kNone) return 0;
  // A file opened for reading has its count from the open.
  struct stat st;
  if (f->opened_known) {
    st = f->opened;
  } else if (fstat(f->fd.get(), &st) != 0) {
    return 0;
  }
  if (st.st_nlink < 1) return 0;
  return uint32_t(st.st_nlink - 1);
}

}  // namespace zarnel::platform::host
