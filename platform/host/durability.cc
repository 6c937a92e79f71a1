#include "platform/host/durability.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/descriptors.h"
#include "platform/host/entry_calls.h"
#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

// A file gone since (renamed or deleted by someone else) has nothing left
// to sync under this name.
DosError FsyncIn(DirView& view, const std::string& dir_path,
                 const std::string& host) {
  UniqueFd fd(OpenIn(view, dir_path, host, O_RDONLY | kEntryOpenFlags));
  if (!fd.valid()) return kOk;
  return FsyncRetry(fd.get()) == 0 ? kOk : DosErrorOf(errno);
}

constexpr size_t kNone = SIZE_MAX;
// Enough waiting at once for a journal to take many files in one commit
// and for the disk to merge their cache flushes; each thread's stack is
// small (it only waits in the kernel).
constexpr size_t kFlushThreads = 64;
constexpr size_t kFlushStack = 64 << 10;
// Below this many files their own flushes cost no more than one of the
// whole disk.
constexpr size_t kWholeDiskMinFiles = 16;
// What others may have left unwritten, for each file of the batch, before
// a flush of the whole disk waits longer for them than the files' own
// flushes take.
constexpr uint64_t kOthersPerFile = 64 << 10;

struct FlushWork {
  const std::vector<int>& fds;
  const std::vector<size_t>& which;  // indexes into fds
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{kNone};
  int err = 0;  // written by the one that set failed
};

void* FlushWorker(void* arg) {
  auto& work = *static_cast<FlushWork*>(arg);
  for (size_t i; (i = work.next.fetch_add(1)) < work.which.size();) {
    size_t index = work.which[i];
    // Not fdatasync: for a new file it costs the same (its size and blocks
    // are written either way), and a file's times and an attribute block
    // outside its inode must reach the disk before its name does too.
    if (FsyncRetry(work.fds[index]) != 0) {
      int err = errno;
      size_t none = kNone;
      if (work.failed.compare_exchange_strong(none, index)) work.err = err;
    }
  }
  return nullptr;
}

// An fsync of each of fds[which], several threads at once; on a failure
// the index of one that failed.
size_t FlushEach(const std::vector<int>& fds,
                 const std::vector<size_t>& which, int& err) {
  if (which.empty()) return kNone;
  FlushWork work{fds, which};
  // The caller's thread flushes too; the others start with every signal
  // blocked, so that the handlers run where the run expects them.
  size_t helpers = std::min(which.size(), kFlushThreads) - 1;
  std::vector<pthread_t> threads;
  if (helpers > 0) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_attr_t attr;
    bool attr_ok = pthread_attr_init(&attr) == 0;
    if (attr_ok) pthread_attr_setstacksize(&attr, kFlushStack);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    threads.reserve(helpers);
    for (size_t i = 0; i < helpers; ++i) {
      pthread_t t;
      // No thread to be had (a limit, no memory): fewer do the work.
      if (pthread_create(&t, attr_ok ? &attr : nullptr, FlushWorker, &work) !=
          0)
        break;
      threads.push_back(t);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (attr_ok) pthread_attr_destroy(&attr);
  }
  FlushWorker(&work);
  for (pthread_t t : threads) pthread_join(t, nullptr);
  err = work.err;
  return work.failed.load();
}

enum class DiskKind { kVolatile, kEachFile, kWholeDisk };

#ifdef __linux__
// The kind of a file system by its statfs type.
DiskKind KindOfType(unsigned long type) {
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  constexpr unsigned long kExt = 0xef53;  // ext2, ext3 and ext4
  constexpr unsigned long kXfs = 0x58465342;
  constexpr unsigned long kBtrfs = 0x9123683e;
  if (type == kTmpfs || type == kRamfs) return DiskKind::kVolatile;
  // Where syncfs is known to write every file's data and metadata and
  // flush the cache (elsewhere, on FUSE say, it may do nothing at all).
  if (type == kExt || type == kXfs || type == kBtrfs)
    return DiskKind::kWholeDisk;
  return DiskKind::kEachFile;
}
#endif

DiskKind KindOf(int fd) {
#ifdef __linux__
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return DiskKind::kEachFile;
  return KindOfType(static_cast<unsigned long>(fs.f_type));
#else
  (void)fd;
  return DiskKind::kEachFile;
#endif
}

struct Disk {
  dev_t dev;
  DiskKind kind;
  std::vector<size_t> files;  // indexes into fds
};

// One disk's files on it at once: syncfs, then one fsync, whose cache flush
// comes after every write syncfs made (ext4 without a journal writes the
// last inode blocks after its own flush), then each file asked for an
// error its write-back met. False where syncfs failed: each file is
// flushed on its own then, which tells whose the failure was.
bool FlushDisk(const std::vector<int>& fds, const Disk& disk, size_t& failed,
               int& err) {
#ifdef __linux__
  int first = fds[disk.files.front()];
  if (RetryAfterSignal([&] { return syncfs(first); }) != 0) return false;
  if (FsyncRetry(first) != 0) {
    err = errno;
    failed = disk.files.front();
    return true;
  }
  constexpr unsigned kWaitOnly =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER;
  for (size_t index : disk.files) {
    int fd = fds[index];
    auto wait = [&] { return sync_file_range(fd, 0, 0, kWaitOnly); };
    if (RetryAfterSignal(wait) != 0) {
      err = errno;
      failed = index;
      return true;
    }
  }
  return true;
#else
  (void)fds, (void)disk, (void)failed, (void)err;
  return false;
#endif
}

}  // namespace

void Durability::Closed(DirView& view, const std::string& host) {
  view.unsynced.insert(host);
}

void Durability::Moved(DirView& from, const std::string& host, DirView& to,
                       const std::string& spelling) {
  if (from.unsynced.erase(host) != 0) to.unsynced.insert(spelling);
}

DosError Durability::SyncPending(DirView& view, const std::string& dir_path,
                                 const std::string& except) {
  view.unsynced.erase(except);
  if (view.unsynced.empty()) return kOk;
  if (!Lasting(view, dir_path)) {
    view.unsynced.clear();
    return kOk;
  }
  for (auto it = view.unsynced.begin(); it != view.unsynced.end();) {
    DosError err = FsyncIn(view, dir_path, *it);
    it = view.unsynced.erase(it);
    if (err != kOk) return err;
  }
  return SyncDirectory(view, dir_path);
}

DosError Durability::SyncDirectory(DirView& view, const std::string& dir_path) {
  if (!Lasting(view, dir_path)) return kOk;
  int fd = DirFd(view, dir_path);
  if (fd < 0) return DosErrorOf(errno);
  return FsyncRetry(fd) == 0 ? kOk : DosErrorOf(errno);
}

bool Durability::Lasting(DirView& view, const std::string& dir_path) {
  if (view.lasting >= 0) return view.lasting != 0;
#ifdef __linux__
  int fd = DirFd(view, dir_path);
  struct statfs fs;
  if (fd < 0 || fstatfs(fd, &fs) != 0) return true;  // unknown: it lasts
  view.lasting =
      KindOfType(static_cast<unsigned long>(fs.f_type)) == DiskKind::kVolatile
          ? 0
          : 1;
#else
  view.lasting = 1;
#endif
  return view.lasting != 0;
}

uint64_t Durability::Unwritten() {
  int fd = OpenRetry("/proc/meminfo", O_RDONLY);
  if (fd < 0) return UINT64_MAX;
  char buf[8192];
  size_t len = 0;
  for (;;) {
    ssize_t n = RetryAfterSignal(
        [&] { return read(fd, buf + len, sizeof buf - 1 - len); });
    if (n <= 0) break;
    len += static_cast<size_t>(n);
    if (len == sizeof buf - 1) break;
  }
  close(fd);
  buf[len] = '\0';
  uint64_t total = 0;
  for (const char* key : {"\nDirty:", "\nWriteback:"}) {
    const char* at = strstr(buf, key);
    if (at == nullptr) return UINT64_MAX;
    char* end = nullptr;
    unsigned long long kib = strtoull(at + strlen(key), &end, 10);
    if (end == at + strlen(key)) return UINT64_MAX;
    total += static_cast<uint64_t>(kib) << 10;
  }
  return total;
}

bool Durability::WholeDiskPays(size_t files, uint64_t own_bytes,
                               uint64_t unwritten) {
  if (files < kWholeDiskMinFiles || unwritten == UINT64_MAX) return false;
  // The batch's own data is among the unwritten, unless written already.
  uint64_t others = unwritten > own_bytes ? unwritten - own_bytes : 0;
  return others <= static_cast<uint64_t>(files) * kOthersPerFile;
}

DosError Durability::Flush(const std::vector<int>& fds, size_t& failed) {
  return Flush(fds, failed, &Unwritten, nullptr);
}

DosError Durability::Flush(const std::vector<int>& fds, size_t& failed,
                           UnwrittenFn unwritten, FlushWay* way) {
  failed = 0;
  if (way != nullptr) *way = FlushWay::kNothing;
  if (fds.empty()) return kOk;
  std::vector<size_t> each;
  std::vector<Disk> disks;
  uint64_t own_bytes = 0;
  size_t on_disks = 0;
  for (size_t i = 0; i < fds.size(); ++i) {
    struct stat st;
    // What is neither a file nor a directory says for itself what an
    // fsync of it does.
    if (fstat(fds[i], &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      each.push_back(i);
      continue;
    }
    Disk* disk = nullptr;
    for (Disk& d : disks) {
      if (d.dev == st.st_dev) disk = &d;
    }
    if (disk == nullptr) {
      disks.push_back(Disk{st.st_dev, KindOf(fds[i]), {}});
      disk = &disks.back();
    }
    if (disk->kind == DiskKind::kVolatile) continue;
    if (disk->kind == DiskKind::kEachFile) {
      each.push_back(i);
      continue;
    }
    disk->files.push_back(i);
    ++on_disks;
    if (S_ISREG(st.st_mode)) own_bytes += static_cast<uint64_t>(st.st_size);
  }
  bool whole = on_disks >= kWholeDiskMinFiles &&
               WholeDiskPays(on_disks, own_bytes, unwritten());
  size_t bad = kNone;
  int err = 0;
  for (const Disk& d : disks) {
    if (d.kind != DiskKind::kWholeDisk || d.files.empty()) continue;
    if (whole && FlushDisk(fds, d, bad, err)) {
      if (bad != kNone) break;
      if (way != nullptr) *way = FlushWay::kWholeDisk;
      continue;
    }
    each.insert(each.end(), d.files.begin(), d.files.end());
  }
  if (bad == kNone && !each.empty()) {
    bad = FlushEach(fds, each, err);
    if (way != nullptr && *way == FlushWay::kNothing)
      *way = FlushWay::kEachFile;
  }
  if (bad == kNone) return kOk;
  failed = bad;
  errno = err;
  return DosErrorOf(err);
}

GroupFlush::GroupFlush()
    : GroupFlush([](const std::vector<int>& fds) {
        size_t bad = 0;
        return Durability::Flush(fds, bad) == kOk;
      }) {}

bool GroupFlush::Flush(const std::vector<int>& fds) {
  std::unique_lock lock(mu_);
  waiting_.insert(waiting_.end(), fds.begin(), fds.end());
  uint64_t mine = next_;
  while (done_ < mine) {
    if (running_) {
      cv_.wait(lock);
      continue;
    }
    running_ = true;
    std::vector<int> round = std::move(waiting_);
    waiting_.clear();
    uint64_t r = next_++;
    lock.unlock();
    bool ok = false;
    try {
      ok = flush_(round);
    } catch (...) {
      ok = false;  // no thread, no memory: not surely on the disk
    }
    lock.lock();
    answers_[r % answers_.size()] = {r, ok};
    done_ = r;
    running_ = false;
    cv_.notify_all();
  }
  // An answer a thousand rounds old is gone: not surely on the disk.
  const Answer& answer = answers_[mine % answers_.size()];
  return answer.round == mine && answer.ok;
}

}  // namespace zarnel::platform::host
