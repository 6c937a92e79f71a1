#include "platform/host/durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

uint64_t NothingUnwritten() { return 0; }
uint64_t UnknownUnwritten() { return UINT64_MAX; }

// The way a flush of files in dir should go when it may flush the whole
// disk, by the kind of its file system.
Durability::FlushWay WholeDiskWayIn(const char* dir) {
  struct statfs fs;
  if (statfs(dir, &fs) != 0) return Durability::FlushWay::kEachFile;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x01021994:  // tmpfs
    case 0x858458f6:  // ramfs
      return Durability::FlushWay::kNothing;
    case 0xef53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683e:  // btrfs
      return Durability::FlushWay::kWholeDisk;
    default:
      return Durability::FlushWay::kEachFile;
  }
}

// Files written on the ordinary disk and on the RAM disk, flushed each on
// its own by several threads or with the whole disk at once: a failure
// anywhere among them is the answer, with the file it was and its reason,
// whichever way and thread met it.
TEST(DurabilityTest, FlushNamesTheFileThatFailed) {
  struct Case {
    size_t files;
    size_t bad;  // a pipe there, which cannot be flushed; files: none
  };
  const Case cases[] = {{1, 1}, {40, 40}, {1, 0}, {3, 1}, {40, 0},
                        {40, 23}, {40, 39}, {100, 77}};
  struct Way {
    Durability::UnwrittenFn unwritten;
    bool whole;  // the whole disk may be flushed at once
  };
  const Way ways[] = {{NothingUnwritten, true}, {UnknownUnwritten, false}};
  for (const char* base : {"/var/tmp", "/dev/shm"}) {
    std::string pattern = std::string(base) + "/zarnel-flush-XXXXXX";
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    if (mkdtemp(dir.data()) == nullptr) continue;  // no such disk here
    Durability::FlushWay whole_way = WholeDiskWayIn(dir.data());
    for (const Way& w : ways) {
      for (const Case& c : cases) {
        std::vector<int> fds;
        int pipe_fds[2] = {-1, -1};
        for (size_t i = 0; i < c.files; ++i) {
          if (i == c.bad) {
            ASSERT_EQ(pipe(pipe_fds), 0);
            fds.push_back(pipe_fds[0]);
            continue;
          }
          std::string path = std::string(dir.data()) + "/f" + std::to_string(i);
          int fd =
              open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
          ASSERT_GE(fd, 0);
          ASSERT_EQ(write(fd, "text\n", 5), 5);
          fds.push_back(fd);
        }
        size_t failed = 12345;
        auto way = static_cast<Durability::FlushWay>(99);
        errno = 0;
        DosError err = Durability::Flush(fds, failed, w.unwritten, &way);
        int reason = errno;
        SCOPED_TRACE(std::string(dir.data()) + ": " + std::to_string(c.files) +
                     " files, bad " + std::to_string(c.bad) +
                     (w.whole ? ", whole disk allowed" : ", each file"));
        if (c.bad >= c.files) {
          EXPECT_EQ(err, kOk);
        } else {
          EXPECT_EQ(err, DosErrorOf(EINVAL));
          EXPECT_NE(err, kOk);
          EXPECT_EQ(failed, c.bad);
          EXPECT_EQ(reason, EINVAL);
        }
        // The pipe is flushed on its own whatever the disk; the files go
        // the whole disk's way only where there are enough of them.
        bool pipe = c.bad < c.files;
        size_t on_disk = c.files - (pipe ? 1 : 0);
        Durability::FlushWay expected = Durability::FlushWay::kEachFile;
        if (whole_way == Durability::FlushWay::kNothing && !pipe)
          expected = Durability::FlushWay::kNothing;
        if (whole_way == Durability::FlushWay::kWholeDisk && w.whole &&
            on_disk >= 16)
          expected = Durability::FlushWay::kWholeDisk;
        EXPECT_EQ(static_cast<int>(way), static_cast<int>(expected));
        for (int fd : fds) close(fd);
        if (pipe_fds[1] >= 0) close(pipe_fds[1]);
      }
    }
    std::string rm = std::string("rm -rf ") + dir.data();
    ASSERT_EQ(system(rm.c_str()), 0);
  }
}

// The whole disk is flushed at once only for enough files, and only while
// others left at most 64 KiB a file unwritten besides the batch's own.
TEST(DurabilityTest, WholeDiskOnlyWhereOthersLeftLittle) {
  constexpr uint64_t kKiB = 1024, kMiB = 1024 * kKiB;
  struct Case {
    size_t files;
    uint64_t own, unwritten;
    bool whole;
  };
  const Case cases[] = {
      {1, 4 * kKiB, 0, false},  // one file: its own flush is as cheap
      {15, 60 * kKiB, 0, false},
      {16, 64 * kKiB, 0, true},
      {16, 64 * kKiB, 64 * kKiB + 16 * 64 * kKiB, true},
      {16, 64 * kKiB, 64 * kKiB + 16 * 64 * kKiB + 1, false},
      {512, 2 * kMiB, 2 * kMiB + 512 * kMiB, false},  // a dd's 512 MiB
      {512, 2 * kMiB, 2 * kMiB + 32 * kMiB, true},
      {512, 64 * kMiB, 1 * kMiB, true},  // its own written back already
      {512, 2 * kMiB, UINT64_MAX, false},  // unknown
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Durability::WholeDiskPays(c.files, c.own, c.unwritten), c.whole)
        << c.files << " files of " << c.own << " bytes, " << c.unwritten
        << " unwritten";
  }
#ifdef __linux__
  EXPECT_NE(Durability::Unwritten(), UINT64_MAX);
#endif
}

TEST(DurabilityTest, FlushOfNothingIsDone) {
  size_t failed = 7;
  EXPECT_EQ(Durability::Flush({}, failed), kOk);
  EXPECT_EQ(failed, 0u);
}

}  // namespace
}  // namespace zarnel::platform::host

namespace zarnel::platform::host {
namespace {

// Many threads flushing at once: each call is answered by the one round
// that took its files, after that round ended; rounds run one at a time
// and gather several calls; a failing round fails exactly its own calls.
TEST(GroupFlushTest, EachCallIsAnsweredByTheRoundThatTookItsFiles) {
  constexpr int kThreads = 12, kCalls = 40, kBad = -1;
  std::mutex mu;
  std::vector<std::vector<int>> rounds;
  std::atomic<size_t> ended{0};
  std::atomic<bool> inside{false};
  GroupFlush group([&](const std::vector<int>& fds) {
    EXPECT_FALSE(inside.exchange(true));  // one round at a time
    size_t index;
    {
      std::lock_guard lock(mu);
      index = rounds.size();
      rounds.push_back(fds);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    bool ok = std::find(fds.begin(), fds.end(), kBad) == fds.end();
    inside.store(false);
    ended.store(index + 1);
    return ok;
  });
  struct Call {
    int first = 0;
    bool bad = false;
    bool answer = false;
    size_t ended_at_return = 0;
  };
  std::vector<std::vector<Call>> calls(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int c = 0; c < kCalls; ++c) {
        Call call;
        call.first = 1 + t * 1000 + c * 10;
        call.bad = t == 3 && c == 17;
        std::vector<int> fds = {call.first, call.first + 1};
        if (call.bad) fds.push_back(kBad);
        call.answer = group.Flush(fds);
        call.ended_at_return = ended.load();
        calls[t].push_back(call);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  size_t gathered = 0, failed_calls = 0;
  for (const std::vector<int>& r : rounds) gathered += r.size() > 3 ? 1 : 0;
  EXPECT_GT(gathered, 0u) << rounds.size() << " rounds";
  for (const std::vector<Call>& mine : calls) {
    for (const Call& call : mine) {
      size_t took = rounds.size(), found = 0;
      for (size_t r = 0; r < rounds.size(); ++r) {
        if (std::count(rounds[r].begin(), rounds[r].end(), call.first)) {
          took = r;
          ++found;
        }
      }
      ASSERT_EQ(found, 1u) << call.first;
      EXPECT_GT(call.ended_at_return, took) << call.first;
      bool round_ok = std::find(rounds[took].begin(), rounds[took].end(),
                                kBad) == rounds[took].end();
      EXPECT_EQ(call.answer, round_ok) << call.first;
      failed_calls += call.answer ? 0 : 1;
    }
  }
  EXPECT_GE(failed_calls, 1u);  // the bad call's own, at least
}

}  // namespace
}  // namespace zarnel::platform::host
