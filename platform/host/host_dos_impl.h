#ifndef ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
#define ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_

// The state behind HostDos, shared by the files that implement its
// services: host_dos.cc (set-up, drives, searches), host_dos_files.cc
// (opening, reading and writing files), host_dos_entries.cc (deleting,
// renaming and replacing entries) and host_dos_failures.cc (the last
// failure in host terms).

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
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
#include "platform/host/host_dos.h"
#include "platform/host/local_time.h"
#include "platform/host/path_resolver.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {

bool IsReadOnly(const struct stat& st);

bool SameInode(const struct stat& a, const struct stat& b);

// The same file, with the same size and time: nobody wrote to it.
bool Unchanged(const struct stat& now, const struct stat& then);

// An exclusive advisory lock on the open file of fd, held while fd stays
// open (CloseFile hands a locked descriptor to the conversion rather than
// close it). Sharing violation when another run holds it; no lock at all
// where the file system has none.
DosError HoldLock(int fd);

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
  // of converting the same file at the same time. The locks live on the
  // descriptors the files were opened with: a handle's own while it is
  // open, then the one its close hands over here (or that Durability
  // keeps), so that no descriptor is opened or duplicated for them.
  struct Conversion {
    int input_fd = -1;  // locked, owned by its handle until that closes
    uint64_t input_seq = 0;
    UniqueFd input_lock;
    bool input_known = false;
    struct stat input {};  // as it was opened
    int made_fd = -1;  // locked, owned by its handle until that closes
    UniqueFd made_lock;
    int64_t made_size = 0;  // bytes written to it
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
    if (DosError err = HoldLock(in->fd.get())) return err;
    conversion.input_fd = in->fd.get();
    conversion.input_seq = in->seq;
    conversion.input_known = in->expect_size >= 0;
    if (conversion.input_known) conversion.input = in->opened;
    return kOk;
  }

  // Notes and locks the file just made as fd (a new one when private),
  // unless it is locked already.
  DosError LockMade(int fd, DirView& view, const Place& p,
                    const std::string& host, bool private_file,
                    bool locked = false) {
    if (!locked) {
      if (DosError err = HoldLock(fd)) return err;
    }
    if (fstat(fd, &conversion.made) != 0) return DosErrorOf(errno);
    conversion.made_fd = fd;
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

  // In-place replacements on a disk, held back so that one flush puts a
  // whole batch of converted texts on the disk before any of them takes
  // its input's place (see README, Durability). Each input and its
  // converted file stay locked until then: two runs that held back the
  // same file would otherwise settle it at the same moment, each undoing
  // the other's exchange, and leave texts under temporary names. Two
  // descriptors each: a batch holds at most MaxPending() of them.
  struct Pending {
    DirView* view = nullptr;
    std::string dir_path;
    std::string temp;  // where the converted file waits
    std::string name;  // the input's name, which it takes
    struct stat made {};
    struct stat old {};
    UniqueFd input_lock;
    UniqueFd made_lock;
  };
  // A flush costs about as much as a few hundred small files: a batch is
  // up to 512 of them, fewer where few descriptors are allowed (4 under 80
  // of them), or 64 MiB.
  static constexpr int64_t kMaxPendingBytes = 64 << 20;
  size_t MaxPending() {
    if (max_pending == 0) {
      struct rlimit files;
      rlim_t soft = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 256;
      if (soft == RLIM_INFINITY || soft > 1088) soft = 1088;
      max_pending =
          soft > 80 ? std::min<size_t>(size_t(soft - 64) / 2, 512) : 4;
    }
    return max_pending;
  }
  size_t max_pending = 0;
  std::vector<Pending> pending;
  int64_t pending_bytes = 0;
  uint64_t next_aside = 0;
  // The first file the last settling could not replace, and why.
  std::string settle_failed;
  int settle_errno = 0;

  // Where a DOS path leads, with the held-back replacements it meets done.
  DosError Locate(std::string_view path, Place& p) {
    if (DosError err = resolver.Locate(path, p)) return err;
    return Touches(p) ? Settle() : kOk;
  }

  // By directory: the names held-back replacements change, so that
  // every lookup of a batch's run costs no more than a hash.
  std::unordered_map<const DirView*, std::unordered_set<std::string>>
      pending_names;

  void HoldBack(Pending&& p) {
    pending_names[p.view].insert(p.name);
    pending_bytes += p.made.st_size;
    pending.push_back(std::move(p));
  }

  // True when p is a name or a search that a held-back replacement would
  // change: the replacement is done first.
  bool Touches(const Place& p) const {
    if (pending.empty()) return false;
    auto names = pending_names.find(p.dir);
    if (names == pending_names.end()) return false;
    if (p.last.empty() || HasWildcards(p.last)) return true;
    return p.exists && names->second.count(p.host) != 0;
  }

  // The converted file made as temp is removed, if it is still ours.
  void Drop(DirView& view, const std::string& dir_path, const std::string& temp,
            const struct stat& made) {
    struct stat st;
    if (StatIn(view, dir_path, temp, st) == 0 && SameInode(st, made) &&
        UnlinkIn(view, dir_path, temp) == 0) {
      view.names.Remove(temp);
      durability.Forget(view, temp);
      resolver.Touch(view, dir_path);
    }
  }

  // temp (the file made as made) takes the place of name (the file old,
  // unchanged) in one step: the name never goes missing. The directory's
  // times are taken after it unless touch is false (the caller takes them
  // once for many).
  DosError Swap(DirView& view, const std::string& dir_path,
                const std::string& temp, const std::string& name,
                const struct stat& made, const struct stat& old,
                bool touch = true) {
    if (ExchangeIn(view, dir_path, temp, name) == 0) {
      // Somebody may have moved either name, or written to the input,
      // since we looked: then the exchange is undone and nothing replaced.
      struct stat now_old, now_new;
      bool right = StatIn(view, dir_path, temp, now_old) == 0 &&
                   StatIn(view, dir_path, name, now_new) == 0 &&
                   Unchanged(now_old, old) && SameInode(now_new, made);
      if (!right) {
        ExchangeIn(view, dir_path, temp, name);
        Drop(view, dir_path, temp, made);
        return kSharingViolation;
      }
      if (UnlinkIn(view, dir_path, temp) != 0) return DosErrorOf(errno);
    } else if (errno == ENOENT) {
      // The input went meanwhile (another run replaced it): so does ours.
      Drop(view, dir_path, temp, made);
      return kFileNotFound;
    } else if (errno == EINVAL || errno == ENOSYS) {
      // No exchange on this file system: a rename over it, in one step too.
      if (ReplaceIn(view, dir_path, temp, name) != 0) return DosErrorOf(errno);
    } else {
      return DosErrorOf(errno);
    }
    view.names.Remove(temp);
    if (touch) resolver.Touch(view, dir_path);
    return kOk;
  }

  // Moves the converted file host out of DOS's way, to a temporary name
  // longer than any the program makes, so that the next file's temporary
  // name is free at once; empty when no such name could be had.
  std::string SetAside(DirView& view, const std::string& dir_path,
                       const std::string& host) {
    if (next_aside == 0)
      next_aside = 1000000000ull + uint64_t(getpid() % 100000) * 10000;
    for (int tries = 0; tries < 100; ++tries) {
      std::string aside = std::to_string(next_aside++) + ".$$$";
      if (MoveIn(view, dir_path, host, aside) == 0) {
        view.names.Remove(host);
        durability.Forget(view, host);  // the batch's flush needs no descriptor
        resolver.Touch(view, dir_path);
        return aside;
      }
      if (errno != EEXIST) break;
    }
    return {};
  }

  // The held-back replacements, done: one flush of each file system they
  // are on, then each in its turn, then each directory synced once. The
  // first failure is the answer; a file whose input changed meanwhile
  // keeps the change and loses its converted text.
  DosError Settle() {
    settle_failed.clear();
    settle_errno = 0;
    if (pending.empty()) return kOk;
    std::vector<Pending> batch = std::move(pending);
    pending.clear();
    pending_names.clear();
    pending_bytes = 0;
    std::vector<const Pending*> flushed;  // one of each file system
    for (const Pending& p : batch) {
      bool seen = false;
      for (const Pending* f : flushed)
        seen = seen || f->view->dev == p.view->dev;
      if (seen) continue;
      flushed.push_back(&p);
      std::vector<std::string> files;
      for (const Pending& q : batch) {
        if (q.view->dev == p.view->dev) files.push_back(q.temp);
      }
      if (DosError e = durability.SyncFileSystem(*p.view, p.dir_path, files)) {
        settle_errno = errno;
        settle_failed = p.dir_path;
        // Not surely on the disk: nothing of the batch replaces anything.
        for (Pending& q : batch) Drop(*q.view, q.dir_path, q.temp, q.made);
        return e;
      }
    }
    DosError err = kOk;
    std::vector<const Pending*> dirs;
    for (const Pending& p : batch) {
      struct stat now;
      DosError e = kOk;
      if (StatIn(*p.view, p.dir_path, p.name, now) != 0 ||
          !Unchanged(now, p.old)) {
        Drop(*p.view, p.dir_path, p.temp, p.made);
        e = kSharingViolation;
      } else {
        e = Swap(*p.view, p.dir_path, p.temp, p.name, p.made, p.old, false);
      }
      if (err == kOk && e != kOk) {
        err = e;
        settle_errno = e == kSharingViolation ? 0 : errno;
        settle_failed = Join(p.dir_path, p.name);
      }
      bool seen = false;
      for (const Pending* d : dirs) seen = seen || d->view == p.view;
      if (!seen) dirs.push_back(&p);
    }
    // Done means on the disk: the names too, before the run says so.
    for (const Pending* d : dirs) {
      resolver.Touch(*d->view, d->dir_path);
      DosError e = durability.SyncDirectory(*d->view, d->dir_path);
      if (err == kOk && e != kOk) {
        err = e;
        settle_errno = errno;
        settle_failed = d->dir_path;
      }
    }
    return err;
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

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DOS_IMPL_H_
