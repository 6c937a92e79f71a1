#include "platform/host/parallel_ahead.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/host/as_is.h"
#include "platform/host/descriptors.h"
#include "platform/host/durability.h"
#include "platform/host/entry_calls.h"
#include "platform/host/helper_threads.h"
#include "platform/host/host_dos_impl.h"
#include "platform/host/provenance.h"
#include "platform/host/test_pause.h"
#include "platform/sequential_ahead.h"

namespace zarnel::platform::host {

namespace {

using Kind = PureConversion::Kind;

// A worker reads and writes this much at a time: its memory is two of them.
constexpr size_t kChunk = 64 * 1024;
// How far ahead of the commit point the work may run, at most.
constexpr size_t kMaxWindow = 2048;
// How many files queued are handed to the workers at once, and at most
// while they keep the queue busy.
constexpr size_t kWakeFor = 16;
constexpr size_t kMaxStaged = 256;
// How many files one after another in one directory a worker claims at
// once.
constexpr size_t kBatch = 8;
// How many files taken back a worker finishes at a time.
constexpr size_t kFinishShare = 64;

bool ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = RetryAfterSignal([&] { return read(fd, buf + got, n - got); });
    if (r <= 0) return false;  // cut short or failing: the ordinary way
    got += size_t(r);
  }
  return true;
}

bool WriteFull(int fd, const char* buf, size_t n) {
  size_t put = 0;
  while (put < n) {
    ssize_t w =
        RetryAfterSignal([&] { return write(fd, buf + put, n - put); });
    if (w <= 0) return false;
    put += size_t(w);
  }
  return true;
}

// The descriptors a window of files may hold (two each, until committed,
// and as many again for those taken back and not yet finished), beside
// those the batch holds back for its flush and some to spare. The window
// is wide: a worker held up at the front (a busy machine takes its core
// away) must not leave the others without files.
size_t WindowFor(int jobs) {
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return size_t(jobs);
  rlim_t want = std::min<rlim_t>(files.rlim_max, 16384);
  if (files.rlim_cur < want) {
    struct rlimit raised = files;
    raised.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files.rlim_cur = want;
  }
  size_t budget = files.rlim_cur > 1088 + 64 + 4 * size_t(jobs)
                      ? size_t(files.rlim_cur - 1088 - 64) / 4
                      : size_t(jobs);
  return std::clamp<size_t>(std::min<size_t>(size_t(jobs) * 128, budget), 1,
                            kMaxWindow);
}

// The workers in one directory, and where its last file queued is in
// the order of the queue (under the lock).
struct DirSlot {
  int busy = 0;
  uint64_t last = 0;
};

struct Job {
  enum State : uint8_t { kWaiting, kClaimed, kDone };
  // Set by the main thread when queued: the file's place (its directory's
  // view, path and descriptor, its host name, whether it lasts) in done.
  std::string dos_path;
  DirSlot* slot = nullptr;
  // Claimed by whoever changes it from kWaiting; kDone is its claimer's
  // last touch of it.
  std::atomic<uint8_t> state{kWaiting};
  // The worker's result.
  Kind kind = Kind::kOrdinary;
  int64_t size = 0;
  int64_t size_out = 0;  // the converted text's
  ExchangedReplacement done;  // kText: exchanged, the old file waiting
  // Written and checked, not yet exchanged: the name as it was checked.
  bool written = false;
  struct stat checked {};
  // What was read of it, and its attributes as checked: the look after
  // the exchange compares them.
  ReadDigest digest;
  LookedAttributes attrs;

  Job() = default;
  // Moved only before it is queued, when nobody else sees it.
  Job(Job&& o) noexcept
      : dos_path(std::move(o.dos_path)), slot(o.slot),
        state(o.state.load()), kind(o.kind), size(o.size),
        done(std::move(o.done)), written(o.written), checked(o.checked),
        digest(o.digest), attrs(o.attrs) {}
};

class ParallelAhead : public AheadConversions {
 public:
  ParallelAhead(HostDos::Impl& m, const PureConversion& pure, int jobs,
                RegisterReplacement enter)
      : m_(m), pure_(pure), enter_(std::move(enter)),
        window_(WindowFor(jobs)) {
    base_name_ = 5000000000ull + uint64_t(getpid() % 100000) * 10000;
    // The walk is over: its readers end first, so that the table below
    // grows in a process of one thread.
    m_.resolver.StopReadingAhead();
    // The descriptor table grown once, now: grown while several threads
    // open files, each growth waits for all of them to pass a grace period.
    int top = fcntl(2, F_DUPFD_CLOEXEC, int(window_ * 4 + 256));
    if (top < 0) top = fcntl(2, F_DUPFD_CLOEXEC, int(window_ * 2 + 64));
    if (top >= 0) close(top);
    // Fewer to be had: fewer work (none: see StartParallelAhead).
    StartHelperThreads(jobs, [this] { Work(); }, workers_);
    // Handed over with the next file queued.
    m_.finish_elsewhere = [this](ExchangedReplacement&& x) {
      taken_back_.push_back(std::move(x));
    };
  }

  ~ParallelAhead() override {
    m_.finish_elsewhere = nullptr;
    {
      // What was taken back is finished, by the workers on their way out;
      // nothing of the rest stays.
      std::lock_guard lock(mu_);
      for (ExchangedReplacement& x : taken_back_)
        to_finish_.push_back(std::move(x));
      taken_back_.clear();
      stop_ = true;
      stopping_.store(true);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
    FinishAll(to_finish_);  // with no worker at all
    for (size_t i = taken_; i < jobs_.size(); ++i) Undo(jobs_[i]);
    if (finish_failed_ != kOk)
      m_.batch.Defer(finish_failed_, finish_failed_at_, finish_errno_);
  }

  size_t Window() const override { return window_; }
  bool HasWorkers() const { return !workers_.empty(); }

  void Queue(std::string_view path, bool alone) override {
    if (staged_.empty()) staged_.reserve(kWakeFor);
    Prepare(staged_.emplace_back(), path, alone);
    // Handed over several at a time: the hand-over takes the lock every
    // claim takes, and wakes a worker. While workers hold it, staged on:
    // every file waits for this thread, none for a worker's claim.
    if (staged_.size() >= kWakeFor) HandOver(staged_.size() < kMaxStaged);
  }

  AheadOutcome Next() override {
    // Only this thread adds or removes files of the queue.
    if (taken_ == jobs_.size()) HandOver();
    Job* j = &jobs_[taken_];
    uint8_t waiting = Job::kWaiting;
    if (j->state.compare_exchange_strong(waiting, Job::kClaimed)) {
      // Nobody took it yet: done here rather than waited for.
      Convert(*j);
    }
    // Work for the others while this one waits.
    if (j->state.load() != Job::kDone && !staged_.empty()) HandOver();
    while (j->state.load() != Job::kDone) {
      uint32_t seen = done_seq_.load();
      if (j->state.load() == Job::kDone) break;
      done_seq_.wait(seen);
    }
    ++taken_;
    // The workers' new files are the run's own changes of the directory:
    // no reason to read it again.
    if (j->done.view)
      m_.resolver.Touch(*j->done.view, j->done.dir_path, true);
    AheadOutcome out;
    out.kind = j->kind;
    out.size = j->size;
    out.written = j->size_out;
    if (j->kind == Kind::kText) {
      m_.created.Insert(uint64_t(j->done.made_st.st_dev),
                        uint64_t(j->done.made_st.st_ino));
      size_t sep = j->dos_path.find_last_of("\\:");
      std::string temp_dos = j->dos_path.substr(0, sep + 1) + j->done.temp;
      out.id = enter_(std::move(j->done), j->dos_path, temp_dos);
      j->kind = Kind::kOrdinary;  // nothing left to undo
    }
    return out;
  }

 private:
  // The files staged, to the workers; what was taken back since the last
  // hand-over, out of the queue and to the workers to finish.
  void HandOver(bool unless_busy = false) {
    bool wake = false;
    {
      std::unique_lock lock(mu_, std::defer_lock);
      if (!unless_busy) {
        lock.lock();
      } else if (!lock.try_lock()) {
        return;
      }
      for (; taken_ > 0; --taken_) {
        jobs_.pop_front();
        ++popped_;
        if (first_waiting_ > 0) --first_waiting_;
      }
      for (ExchangedReplacement& x : taken_back_)
        to_finish_.push_back(std::move(x));
      for (Job& j : staged_) {
        if (j.slot) j.slot->last = popped_ + jobs_.size();
        jobs_.push_back(std::move(j));
      }
      wake = idle_ > 0 && (!staged_.empty() || !taken_back_.empty());
    }
    taken_back_.clear();
    staged_.clear();
    if (wake) wake_.notify_one();
  }

  // A file's place, found by the main thread (the resolver is its own).
  void Prepare(Job& j, std::string_view path, bool alone) {
    j.dos_path = std::string(path);
    // The files workers made in the directory queued last are the run's
    // own changes: its view stays, rather than be read again for each.
    size_t sep = path.find_last_of("\\:");
    std::string_view dir = path.substr(0, sep == std::string_view::npos ? 0 : sep);
    if (last_view_ && dir == last_dir_)
      m_.resolver.Touch(*last_view_, last_path_, true);
    Place p;
    // A name a held-back replacement changes is left to the ordinary way,
    // which settles the batch first and reports what that meets.
    if (!alone && m_.resolver.Locate(path, p) == kOk && !m_.batch.Touches(p) &&
        p.device == Device::kNone && !p.dot_name && p.exists && !p.is_dir &&
        !p.last.empty()) {
      int dfd = DirFd(*p.dir, p.dir_path);
      if (dfd >= 0) {
        j.done.view = p.dir;
        j.done.dir_path = p.dir_path;
        j.done.name = p.host;
        j.done.dfd = dfd;
        last_view_ = p.dir;
        last_path_ = p.dir_path;
        last_dir_ = std::string(dir);
        m_.source.Note(p.key, p.host);
      }
    }
    if (j.done.dfd >= 0) {
      j.done.lasting = m_.durability.Lasting(*p.dir, p.dir_path);
      if (p.dir != slot_view_) {
        std::unique_ptr<DirSlot>& slot = slots_[p.dir];
        if (!slot) slot = std::make_unique<DirSlot>();
        slot_view_ = p.dir;
        last_slot_ = slot.get();
      }
      j.slot = last_slot_;
    } else {
      j.state.store(Job::kDone);  // the ordinary way's, at its turn
    }
  }

  // Under the lock: up to kBatch waiting files one after another in one
  // directory, claimed; a directory no worker is in where one waits near
  // the front. None when nothing waits.
  size_t Claim(Job** batch) {
    while (first_waiting_ < jobs_.size() &&
           jobs_[first_waiting_].state.load() != Job::kWaiting)
      ++first_waiting_;
    if (first_waiting_ == jobs_.size()) return 0;
    size_t at = first_waiting_;
    // A directory's files are one after another: a busy one is passed
    // whole.
    for (size_t i = first_waiting_; i < jobs_.size();) {
      const Job& j = jobs_[i];
      if (!j.slot) {
        ++i;
      } else if (j.slot->busy > 0) {
        i = std::max<size_t>(i + 1, size_t(j.slot->last + 1 - popped_));
      } else if (j.state.load() == Job::kWaiting) {
        at = i;
        break;
      } else {
        ++i;
      }
    }
    DirSlot* slot = jobs_[at].slot;
    // At the front one at a time where a claim's files are done only
    // together, after their flush: the main thread waits for each there.
    size_t most = at < 2 * kBatch && jobs_[at].done.lasting ? 1 : kBatch;
    size_t n = 0;
    size_t i = at;
    for (; i < jobs_.size() && n < most; ++i) {
      Job& j = jobs_[i];
      if (j.slot != slot) break;
      uint8_t waiting = Job::kWaiting;
      if (j.state.compare_exchange_strong(waiting, Job::kClaimed))
        batch[n++] = &j;
    }
    if (n > 0) ++slot->busy;
    // More waits: an idle worker woken for it by this one, not by the
    // main thread, whose time every file waits for.
    if (n > 0 && idle_ > 0 && i < jobs_.size() &&
        jobs_[i].state.load() == Job::kWaiting)
      wake_.notify_one();
    return n;
  }

  bool Waiting() const {
    for (size_t i = first_waiting_; i < jobs_.size(); ++i)
      if (jobs_[i].state.load() == Job::kWaiting) return true;
    return false;
  }

  void Work() {
    Job* batch[kBatch];
    std::unique_lock lock(mu_);
    for (;;) {
      if (!to_finish_.empty()) {
        // Files taken back first: their locks are held meanwhile. A share
        // at a time, so that at the end all the workers finish them.
        size_t share = std::min<size_t>(to_finish_.size(), kFinishShare);
        std::vector<ExchangedReplacement> finishing(
            std::make_move_iterator(to_finish_.end() - ptrdiff_t(share)),
            std::make_move_iterator(to_finish_.end()));
        to_finish_.resize(to_finish_.size() - share);
        if (!to_finish_.empty() && idle_ > 0) wake_.notify_one();
        lock.unlock();
        FinishAll(finishing);
        lock.lock();
        continue;
      }
      if (stop_) return;
      size_t n = Claim(batch);
      if (n == 0) {
        ++idle_;
        wake_.wait(lock, [&] {
          return stop_ || !to_finish_.empty() || Waiting();
        });
        --idle_;
        continue;
      }
      lock.unlock();
      DirSlot* slot = batch[0]->slot;
      ConvertAll(batch, n);
      lock.lock();
      --slot->busy;
    }
  }

  // The new file's name: of the program's own temporary form, ten digits.
  std::string TempName() {
    return std::to_string(base_name_ + next_name_.fetch_add(1)) + ".$$$";
  }

  // The work of one file, on any thread: nothing but its own descriptors.
  void Convert(Job& j) {
    Job* one = &j;
    ConvertAll(&one, 1);
  }

  // The files of one claim: each written and checked, then where they
  // last all put on the disk at once with other workers' (a journal or a
  // disk's flush takes many as cheaply as one), then each exchanged.
  void ConvertAll(Job** batch, size_t n) {
    int to_flush[kBatch];
    size_t flush = 0;
    bool done[kBatch] = {};
    for (size_t i = 0; i < n; ++i) {
      Job& j = *batch[i];
      if (stopping_.load()) break;  // the rest of a claim stays as it is
      Write(j);
      if (!j.written) continue;
      if (j.done.lasting) {
        to_flush[flush++] = j.done.made.get();
        continue;
      }
      // Nothing to wait for: exchanged, and the main thread's, at once.
      j.written = false;
      if (!Exchange(j)) Drop(j);
      Done(j);
      done[i] = true;
    }
    bool flushed = true;
    if (flush > 0) {
      try {
        flushed = flushes_.Flush(std::vector<int>(to_flush, to_flush + flush));
      } catch (const std::bad_alloc&) {
        flushed = false;
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (done[i]) continue;
      Job& j = *batch[i];
      if (j.written) {
        j.written = false;
        if (!flushed || !Exchange(j)) Drop(j);
      }
      Done(j);
    }
  }

  // The file is the main thread's from here: its last touch of it.
  void Done(Job& j) {
    j.state.store(Job::kDone);
    done_seq_.fetch_add(1);
    done_seq_.notify_all();
  }

  // Out of memory a worker leaves the file to the ordinary way, which
  // reports it: nothing is made before what may run out is had, and
  // nothing allocated once the new file is made.
  void Write(Job& j) {
    try {
      ConvertOrLeave(j);
    } catch (const std::bad_alloc&) {
      j.kind = Kind::kOrdinary;
    }
  }

  // A file written and not to be exchanged: it goes, the input stays.
  static void Drop(Job& j) {
    unlinkat(j.done.dfd, j.done.temp.c_str(), 0);  // made, and locked: ours
    j.done.made.reset();
    j.done.input.reset();
    j.kind = Kind::kOrdinary;
  }

  void ConvertOrLeave(Job& j) {
    thread_local std::vector<char> in_buf(kChunk), out_buf(kChunk);
    ExchangedReplacement& x = j.done;
    UniqueFd in(OpenAtRetry(x.dfd, x.name.c_str(), O_RDONLY | kEntryOpenFlags));
    struct stat st;
    // A file of several names is the ordinary way's: it tells them apart;
    // so is a read-only one, which it refuses before anything is made.
    if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1 || IsReadOnly(st) || m_.IsOwnOutput(st) ||
        HoldLock(in.get()) != kOk)
      return;
    int64_t size = st.st_size;
    size_t first = size_t(std::min<int64_t>(size, kChunk));
    if (!ReadFull(in.get(), in_buf.data(), first)) return;
    ReadDigest& digest = j.digest;
    digest = ReadDigest();
    digest.Add(in_buf.data(), first);
    Kind kind = pure_.classify(
        in_buf.data(), std::min(first, PureConversion::kHeadBlock));
    // A NUL anywhere in what was read is a binary too.
    if (kind == Kind::kText && std::memchr(in_buf.data(), 0, first) != nullptr)
      kind = Kind::kBinary;
    if (kind != Kind::kText) {
      j.kind = kind;
      return;
    }
    // Nothing to change: left as it is where nothing would have refused
    // its replacement (a refusal is the ordinary way's to report).
    if (pure_.changes) {
      bool changes = pure_.changes(in_buf.data(), first);
      int64_t at = int64_t(first);
      while (!changes && at < size) {
        size_t n = size_t(std::min<int64_t>(size - at, kChunk));
        if (!ReadFull(in.get(), in_buf.data(), n)) return;
        if (std::memchr(in_buf.data(), 0, n) != nullptr) {
          j.kind = Kind::kBinary;
          return;
        }
        changes = pure_.changes(in_buf.data(), n);
        at += int64_t(n);
      }
      if (!changes) {
        bool late = false, sure = true;
        if (RefusalInPlace(x.dfd, in.get(), st, late, sure) == kOk && sure) {
          j.kind = Kind::kAsIs;
          j.size = size;
        }
        return;
      }
      if (at > int64_t(first)) {
        // Read ahead for nothing: from the start again.
        if (lseek(in.get(), 0, SEEK_SET) != 0 ||
            !ReadFull(in.get(), in_buf.data(), first))
          return;
        digest = ReadDigest();
        digest.Add(in_buf.data(), first);
      }
    }
    // As the ordinary way makes it: the input's mode where the input is the
    // runner's own, never writable by others while it is written.
    // Its owner's only until the look after the exchange gives it the
    // input's mode as it is then.
    mode_t mode = 0600;
    UniqueFd made;
    std::string temp;
    bool locked = false;
    for (int tries = 0; tries < 100 && !made.valid(); ++tries) {
      temp = TempName();
      made.reset(CreateLockedAt(x.dfd, temp, mode, locked));
      if (!made.valid() && errno != EEXIST) return;
    }
    if (!made.valid()) return;
    struct stat made_st;
    bool ok = (locked || HoldLock(made.get()) == kOk) &&
              fstat(made.get(), &made_st) == 0;
    if (ok && made_st.st_gid != st.st_gid && (made_st.st_mode & 077))
      fchmod(made.get(), 0600);
    int64_t left = size;
    size_t n = first;
    int64_t size_out = 0;
    bool binary = false;
    while (ok) {
      size_t put = pure_.convert(in_buf.data(), n, out_buf.data());
      size_out += int64_t(put);
      ok = WriteFull(made.get(), out_buf.data(), put);
      left -= int64_t(n);
      if (left == 0) break;
      n = size_t(std::min<int64_t>(left, kChunk));
      ok = ok && ReadFull(in.get(), in_buf.data(), n);
      if (ok) digest.Add(in_buf.data(), n);
      // A NUL past the first block: a binary after all, left as it is.
      if (ok && std::memchr(in_buf.data(), 0, n) != nullptr) {
        binary = true;
        ok = false;
      }
    }
    if (ok) {
      struct timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1] = st.st_mtim;
      if (pure_.touch) times[1].tv_nsec = UTIME_NOW;
      ok = futimens(made.get(), times) == 0;
    }
    x.old_st = st;
    // The checks a commit makes, before the flush: the name as they found
    // it is looked at again just before the exchange.
    // Where nothing is flushed first this is the last look.
    PauseAt(x.lasting ? "" : "before-look");
    try {
      ok = ok && CheckReplaceable(x.dfd, x.name, st, &digest, in.get(),
                                  made.get(), Origin(), j.checked,
                                  &x.made_st, &j.attrs) == kOk;
    } catch (const std::bad_alloc&) {
      ok = false;  // the attribute lists
    }
    PauseAt(x.lasting ? "" : "after-look");
    if (!ok) {
      unlinkat(x.dfd, temp.c_str(), 0);  // just made, and locked: ours
      if (binary) j.kind = Kind::kBinary;
      return;
    }
    j.kind = Kind::kText;
    j.size = size;
    j.size_out = size_out;
    j.written = true;
    x.temp = std::move(temp);
    x.input = std::move(in);
    x.made = std::move(made);
  }

  // The exchange a commit makes, on the worker: the new file takes the
  // input's name where nobody changed it since the checks; false with
  // nothing replaced otherwise (the ordinary way meets it).
  static bool Exchange(Job& j) {
    ExchangedReplacement& x = j.done;
    const struct stat& now = j.checked;
    if (x.lasting) {
      // The flush took a while: the name as it was checked, or a change in
      // the meantime goes unseen.
      struct stat again;
      PauseAt("before-look");
      bool same = fstatat(x.dfd, x.name.c_str(), &again,
                          AT_SYMLINK_NOFOLLOW) == 0 &&
                  Unchanged(again, now) && CtimeNs(again) == CtimeNs(now);
      PauseAt("after-look");
      if (!same) return false;
    }
    PauseAt("before-exchange");
    if (ExchangeAt(x.dfd, x.temp, x.name) != 0) return false;
    PauseAt("after-exchange");
    // What the name held at the exchange is under temp now: the file
    // checked, unchanged but for what the new file takes of it, or the
    // exchange is undone as the batch undoes one.
    struct stat old;
    std::string changed;
    bool theirs = false;
    struct stat made_after = x.made_st;
    uint64_t made_attrs = j.attrs.made;
    DosError check = kSharingViolation;
    try {
      if (fstatat(x.dfd, x.temp.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameInode(old, now))
        check = AfterExchange(x.input.get(), x.made.get(), now, x.made_st,
                              j.attrs, &j.digest, Origin(), changed, &theirs,
                              &made_after, &made_attrs);
    } catch (const std::bad_alloc&) {
      check = kInsufficientMemory;  // the attribute lists
    }
    if (check != kOk) {
      // Left to the ordinary way, which meets the file as it is and
      // reports it.
      PauseAt("before-undo");
      UndoExchangeAt(x.dfd, x.name, x.temp, x.made_st, now);
      PauseAt("after-undo");
      x.made.reset();
      x.input.reset();
      j.kind = Kind::kOrdinary;
      return true;  // nothing left to drop
    }
    // As the look after it left it, for an undo to tell what somebody did
    // to it since; as the look before it left it where somebody did
    // already.
    x.made_attrs = j.attrs.made;
    if (!theirs) {
      x.made_st = made_after;
      x.made_attrs = made_attrs;
    }
    x.old_st = old;
    try {
      ReportKept(x.dir_path + "/" + x.name, changed);
    } catch (const std::bad_alloc&) {
    }
    return true;
  }

  // The old files of replacements taken back go (their descriptors
  // closed); the first failure is kept for the batch to answer with.
  void FinishAll(std::vector<ExchangedReplacement>& done) {
    for (ExchangedReplacement& x : done) {
      DosError err = x.Finish();
      if (err == kOk) continue;
      int saved = errno;
      std::lock_guard lock(fail_mu_);
      if (finish_failed_ != kOk) continue;
      finish_failed_ = err;
      finish_failed_at_ = x.dir_path + "/" + x.temp;
      finish_errno_ = saved;
    }
    done.clear();
  }

  // A file not taken back: as it was, if it is still ours.
  static void Undo(Job& j) {
    if (j.kind == Kind::kText) j.done.Undo();
  }

  HostDos::Impl& m_;
  const PureConversion pure_;
  const RegisterReplacement enter_;
  const size_t window_;
  DirView* last_view_ = nullptr;  // of the file queued last
  std::string last_path_;
  std::string last_dir_;
  uint64_t base_name_ = 0;
  std::atomic<uint64_t> next_name_{0};

  // The main thread's own.
  size_t taken_ = 0;  // files at the queue's front taken back
  std::vector<ExchangedReplacement> taken_back_;  // not yet handed over
  std::vector<Job> staged_;  // queued, not yet handed over, in order
  std::unordered_map<const DirView*, std::unique_ptr<DirSlot>> slots_;
  const DirView* slot_view_ = nullptr;
  DirSlot* last_slot_ = nullptr;

  GroupFlush flushes_;
  std::atomic<uint32_t> done_seq_{0};  // grows as files are done
  std::mutex mu_;
  std::condition_variable wake_;  // a file waits, or the work stops
  std::deque<Job> jobs_;          // queued and not taken back, in order
  std::vector<ExchangedReplacement> to_finish_;  // taken back
  std::mutex fail_mu_;
  DosError finish_failed_ = kOk;  // the first a worker met finishing
  std::string finish_failed_at_;
  int finish_errno_ = 0;
  size_t first_waiting_ = 0;      // no file before it waits
  uint64_t popped_ = 0;           // files out of the queue's front
  bool stop_ = false;
  std::atomic<bool> stopping_{false};  // stop_, read without the lock
  int idle_ = 0;              // workers waiting for a file
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<AheadConversions> StartParallelAhead(
    HostDos::Impl& m, const PureConversion& pure, int jobs,
    RegisterReplacement enter) {
  auto ahead =
      std::make_unique<ParallelAhead>(m, pure, jobs, std::move(enter));
  if (!ahead->HasWorkers()) return nullptr;
  return ahead;
}

std::unique_ptr<AheadConversions> HostDos::ConvertAhead(
    const PureConversion& pure, int jobs) {
  if (jobs <= 1) return SequentialAhead(*this, pure);
  std::unique_ptr<AheadConversions> ahead = StartParallelAhead(
      *impl_, pure, jobs,
      [this](ExchangedReplacement&& r, const std::string& input,
             const std::string& temp) {
        Impl& m = *impl_;
        ReplacementId id = NextReplacementId(m);
        m.exchanged.emplace(id, std::move(r));
        replacement_names_[id] = {input, temp};
        return id;
      });
  return ahead ? std::move(ahead) : SequentialAhead(*this, pure);
}

}  // namespace zarnel::platform::host
