// HostDos: deleting, renaming and replacing entries, and telling two names
// of one file.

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
namespace {

// Both ends of a rename or a replacement: an existing file to move, and a
// place on the same drive.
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
  Origin text =
      gone != b.dir->gone.end() && m.IsMade(*a.dir, a.dir_path, a.host)
          ? OriginOf(gone->second)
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

DosError HostDos::ReplaceEntry(std::string_view from, std::string_view to) {
  Impl& m = *impl_;
  m.settle_failed.clear();
  Place a, b;
  if (DosError err = LocateMove(m, from, to, a, b)) return err;
  if (b.device != Device::kNone || b.dot_name) return kAccessDenied;
  if (b.last.empty()) return kPathNotFound;
  if (b.is_dir) return kAccessDenied;
  if (a.dir != b.dir) return DosServices::Replace(from, to);
  DirView& view = *b.dir;
  const std::string& dir_path = b.dir_path;
  // An input that somebody else removed meanwhile: our result of it goes
  // too, rather than stay under a temporary name.
  auto input_gone = [&] {
    if (m.IsMade(view, dir_path, a.host)) m.Abandon();
    return kFileNotFound;
  };
  if (!b.exists) return input_gone();
  struct stat old_st;
  if (StatIn(view, dir_path, b.host, old_st) != 0)
    return errno == ENOENT ? input_gone() : DosErrorOf(errno);
  if (!S_ISREG(old_st.st_mode)) return input_gone();
  // Where deleting it would have been refused: the converted text stays.
  if (IsReadOnly(old_st)) return kAccessDenied;
  // Only the file this run made takes the place, and only of the file
  // that was read, as it was read.
  Impl::Conversion& c = m.conversion;
  if (c.made_view != &view || c.made_host != a.host) return kAccessDenied;
  if (c.input_known && !Unchanged(old_st, c.input)) {
    m.Abandon();
    return kSharingViolation;
  }
  // On a disk its name moves aside first, so it must still be ours now;
  // elsewhere the exchange checks both names itself.
  bool lasting = m.durability.Lasting(view, dir_path);
  if (lasting && !m.IsMade(view, dir_path, a.host)) return kAccessDenied;
  // The descriptor it was written with holds its lock until it has taken
  // the place; its state is known from its create and its writes.
  UniqueFd own(m.durability.Release(view, a.host));
  if (!own.valid()) own = std::move(c.made_lock);
  struct stat st = c.made;
  st.st_size = c.made_size;
  if (!own.valid()) {
    own.reset(OpenIn(view, dir_path, a.host, O_RDONLY | kEntryOpenFlags));
    if (!own.valid() || fstat(own.get(), &st) != 0 || !SameInode(st, c.made))
      return kAccessDenied;
  }
  TakeOrigin(own.get(), OriginOf(old_st), OriginOf(old_st), &st);
  if (!lasting) {
    // Nothing here outlives a power loss: no flush to wait for.
    DosError err = m.Swap(view, dir_path, a.host, b.host, c.made, old_st);
    m.conversion = Impl::Conversion();
    return err;
  }
  // On a disk the replacement waits for the batch's one flush; DOS sees
  // it done at once, and the two files stay locked until it is.
  std::string aside = m.SetAside(view, dir_path, a.host);
  if (aside.empty()) {
    DosError err = m.Settle();
    if (err == kOk && FsyncRetry(own.get()) != 0) err = DosErrorOf(errno);
    if (err == kOk) err = m.durability.SyncPending(view, dir_path, b.host);
    if (err == kOk)
      err = m.Swap(view, dir_path, a.host, b.host, c.made, old_st);
    if (err == kOk) err = m.durability.SyncDirectory(view, dir_path);
    m.conversion = Impl::Conversion();
    return err;
  }
  Impl::Pending pending;
  pending.view = &view;
  pending.dir_path = dir_path;
  pending.temp = aside;
  pending.name = b.host;
  pending.made = c.made;
  pending.made.st_size = st.st_size;
  pending.old = old_st;
  pending.input_lock = std::move(c.input_lock);
  pending.made_lock = std::move(own);
  m.HoldBack(std::move(pending));
  m.conversion = Impl::Conversion();
  if (m.pending.size() >= m.MaxPending() ||
      m.pending_bytes >= Impl::kMaxPendingBytes)
    return m.Settle();
  return kOk;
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

}  // namespace zarnel::platform::host
