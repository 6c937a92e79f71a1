// --check with workers: each file counted ahead of its turn.
//
// The main thread finds each file's place (the resolver is its own) and
// hands a worker a descriptor of its directory and the host name; the
// worker opens, reads and counts with nothing else of the run. The main
// thread takes the counts back in order. Anything out of the ordinary (no
// access, not a regular file, a failed read) is counted at its turn the
// ordinary way, which meets it again and reports it.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/host/descriptors.h"
#include "platform/host/entry_calls.h"
#include "platform/host/helper_threads.h"
#include "platform/host/host_dos.h"
#include "platform/host/host_dos_impl.h"

namespace zarnel::platform::host {

namespace {

using Kind = PureConversion::Kind;

// A read this large costs a small file one call, a large one few.
constexpr size_t kChunk = 256 * 1024;
// Files handed to the workers at once, and claimed by one at once.
constexpr size_t kHandOver = 32;
constexpr size_t kClaim = 8;

// Every file of the window may hold its directory's descriptor open: as
// many as the limit leaves, beside those of the run.
size_t WindowFor(int jobs) {
  size_t want = std::clamp<size_t>(size_t(jobs) * 64, 64, 4096);
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 64;
  size_t room = files.rlim_cur > 512 ? size_t(files.rlim_cur - 256) : 256;
  return std::min(want, room);
}

struct CountJob {
  enum State : uint8_t { kWaiting, kClaimed, kDone };
  std::shared_ptr<UniqueFd> dir;  // null: the ordinary way's
  std::string name;
  std::atomic<uint8_t> state{kWaiting};
  Kind kind = Kind::kOrdinary;
  int64_t count = 0;

  CountJob() = default;
  // Moved only before it is handed over, when nobody else sees it.
  CountJob(CountJob&& o) noexcept
      : dir(std::move(o.dir)), name(std::move(o.name)),
        state(o.state.load()), kind(o.kind), count(o.count) {}
};

class ParallelCount : public AheadCounts {
 public:
  ParallelCount(HostDos::Impl& m, const PureConversion& pure, int jobs)
      : m_(m), pure_(pure), window_(WindowFor(jobs)) {
    m_.resolver.StopReadingAhead();
    StartHelperThreads(jobs, [this] { Work(); }, workers_);
  }

  ~ParallelCount() override {
    stopping_.store(true);
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  bool HasWorkers() const { return !workers_.empty(); }
  size_t Window() const override { return window_; }

  void Queue(std::string_view path) override {
    CountJob& j = staged_.emplace_back();
    Place p;
    if (m_.resolver.Locate(path, p) == kOk && p.device == Device::kNone &&
        !p.dot_name && p.exists && !p.is_dir && !p.host.empty()) {
      if (p.dir != dir_view_) {
        // A descriptor of the directory's own for the workers: the view's
        // may be closed while they read.
        int dfd = DirFd(*p.dir, p.dir_path);
        int own = dfd < 0 ? -1 : fcntl(dfd, F_DUPFD_CLOEXEC, 3);
        dir_ = own < 0 ? nullptr : std::make_shared<UniqueFd>(own);
        dir_view_ = own < 0 ? nullptr : p.dir;
      }
      j.dir = dir_;
      j.name = std::move(p.host);
    }
    if (!j.dir) j.state.store(CountJob::kDone);
    if (staged_.size() >= kHandOver) HandOver();
  }

  AheadCount Next() override {
    if (taken_ == jobs_.size()) HandOver();
    CountJob& j = jobs_[taken_];
    uint8_t waiting = CountJob::kWaiting;
    if (j.state.compare_exchange_strong(waiting, CountJob::kClaimed)) {
      Count(j);  // nobody took it yet: done here rather than waited for
      j.state.store(CountJob::kDone);
    }
    if (j.state.load() != CountJob::kDone && !staged_.empty()) HandOver();
    while (j.state.load() != CountJob::kDone) {
      main_waits_.store(true);
      uint32_t seen = done_seq_.load();
      if (j.state.load() != CountJob::kDone) done_seq_.wait(seen);
      main_waits_.store(false);
    }
    ++taken_;
    AheadCount out{j.kind, j.count};
    j.dir.reset();
    return out;
  }

 private:
  void HandOver() {
    size_t wake;
    {
      std::lock_guard lock(mu_);
      for (; taken_ > 0; --taken_) {
        jobs_.pop_front();
        if (next_claim_ > 0) --next_claim_;
      }
      for (CountJob& j : staged_) jobs_.push_back(std::move(j));
      // A worker for each claim's worth: the rest sleep on, rather than
      // wake to find the files taken.
      wake = std::min(size_t(idle_), (staged_.size() + kClaim - 1) / kClaim);
    }
    staged_.clear();
    for (; wake > 0; --wake) wake_.notify_one();
  }

  void Work() {
    CountJob* claim[kClaim];
    std::unique_lock lock(mu_);
    for (;;) {
      size_t n = 0;
      while (n < kClaim && next_claim_ < jobs_.size()) {
        CountJob& j = jobs_[next_claim_++];
        uint8_t waiting = CountJob::kWaiting;
        if (j.state.compare_exchange_strong(waiting, CountJob::kClaimed))
          claim[n++] = &j;
      }
      if (n == 0) {
        if (stop_) return;
        ++idle_;
        wake_.wait(lock, [&] { return stop_ || next_claim_ < jobs_.size(); });
        --idle_;
        continue;
      }
      lock.unlock();
      for (size_t i = 0; i < n; ++i) {
        CountJob& j = *claim[i];
        if (!stopping_.load()) Count(j);
        claim[i]->state.store(CountJob::kDone);
        done_seq_.fetch_add(1);
        // Woken only when it waits: most files are done long before.
        if (main_waits_.load()) done_seq_.notify_all();
      }
      lock.lock();
    }
  }

  // One file read whole and counted, on any thread; kOrdinary where
  // anything is out of the ordinary.
  void Count(CountJob& j) {
    try {
      CountOrLeave(j);
    } catch (const std::bad_alloc&) {
      j.kind = Kind::kOrdinary;
    }
  }

  void CountOrLeave(CountJob& j) {
    thread_local std::vector<char> buf(kChunk);
    j.kind = Kind::kOrdinary;
    UniqueFd in(OpenAtRetry(j.dir->get(), j.name.c_str(),
                            O_RDONLY | kEntryOpenFlags));
    struct stat st;
    // The size bounds the read, as the ordinary way's count is bounded:
    // no last read to find the end.
    if (!in.valid() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
      return;
    int64_t left = st.st_size;
    int64_t count = 0;
    bool first = true;
    while (left > 0 || first) {
      size_t want = size_t(std::min<int64_t>(left, int64_t(kChunk)));
      size_t got = 0;
      while (got < want) {
        ssize_t r = RetryAfterSignal(
            [&] { return read(in.get(), buf.data() + got, want - got); });
        if (r < 0) return;  // the ordinary way meets it again
        if (r == 0) break;  // cut short: counted to where it ends
        got += size_t(r);
      }
      if (first) {
        first = false;
        Kind kind = pure_.classify(
            buf.data(), std::min(got, PureConversion::kHeadBlock));
        if (kind != Kind::kText) {
          j.kind = kind;
          return;
        }
      }
      // A NUL anywhere: a binary, skipped as one found at its start.
      if (std::memchr(buf.data(), 0, got) != nullptr) {
        j.kind = Kind::kBinary;
        return;
      }
      count += int64_t(pure_.count(buf.data(), got));
      if (got < want) break;
      left -= int64_t(got);
    }
    j.kind = Kind::kText;
    j.count = count;
  }

  HostDos::Impl& m_;
  const PureConversion pure_;
  const size_t window_;

  // The main thread's own.
  std::vector<CountJob> staged_;
  size_t taken_ = 0;  // at the queue's front, taken back
  const DirView* dir_view_ = nullptr;
  std::shared_ptr<UniqueFd> dir_;

  std::atomic<bool> stopping_{false};  // the rest left as it is
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<CountJob> jobs_;  // handed over, not popped, in order
  size_t next_claim_ = 0;      // no file before it waits
  int idle_ = 0;
  bool stop_ = false;
  std::atomic<uint32_t> done_seq_{0};  // grows as files are done
  std::atomic<bool> main_waits_{false};
  std::vector<std::thread> workers_;
};

}  // namespace

std::unique_ptr<AheadCounts> HostDos::CountAhead(const PureConversion& pure,
                                                 int jobs) {
  if (jobs <= 1 || !pure.classify || !pure.count) return nullptr;
  auto ahead = std::make_unique<ParallelCount>(*impl_, pure, jobs);
  if (!ahead->HasWorkers()) return nullptr;
  return ahead;
}

}  // namespace zarnel::platform::host
