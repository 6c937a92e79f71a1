#include "platform/host/durability.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>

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
// Enough waiting at once for a journal to take many files in one commit;
// each thread's stack is small (it only waits in the kernel).
constexpr size_t kFlushThreads = 16;
constexpr size_t kFlushStack = 64 << 10;

struct FlushWork {
  const std::vector<int>& fds;
  std::atomic<size_t> next{0};
  std::atomic<size_t> failed{kNone};
  int err = 0;  // written by the one that set failed
};

void* FlushWorker(void* arg) {
  auto& work = *static_cast<FlushWork*>(arg);
  for (size_t i; (i = work.next.fetch_add(1)) < work.fds.size();) {
    int fd = work.fds[i];
    // Not fdatasync: for a new file it costs the same (its size and blocks
    // are written either way), and a file's times and an attribute block
    // outside its inode must reach the disk before its name does too.
    if (FsyncRetry(fd) != 0) {
      int err = errno;
      size_t none = kNone;
      if (work.failed.compare_exchange_strong(none, i)) work.err = err;
    }
  }
  return nullptr;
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
  constexpr unsigned long kTmpfs = 0x01021994;
  constexpr unsigned long kRamfs = 0x858458f6;
  int fd = DirFd(view, dir_path);
  struct statfs fs;
  if (fd < 0 || fstatfs(fd, &fs) != 0) return true;  // unknown: it lasts
  auto type = static_cast<unsigned long>(fs.f_type);
  view.lasting = type == kTmpfs || type == kRamfs ? 0 : 1;
#else
  view.lasting = 1;
#endif
  return view.lasting != 0;
}

DosError Durability::Flush(const std::vector<int>& fds, size_t& failed) {
  failed = 0;
  if (fds.empty()) return kOk;
  FlushWork work{fds};
  // The caller's thread flushes too; the others start with every signal
  // blocked, so that the handlers run where the run expects them.
  size_t helpers = std::min(fds.size(), kFlushThreads) - 1;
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
  size_t first = work.failed.load();
  if (first == kNone) return kOk;
  failed = first;
  errno = work.err;
  return DosErrorOf(work.err);
}

}  // namespace zarnel::platform::host
