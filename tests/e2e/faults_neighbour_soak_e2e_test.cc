// Soak: neighbours at natural timing, no test pause, run only with
// ZARNEL_SOAK=1 (they take a while). What they count is printed; what they
// assert is only that nothing a neighbour did was undone (the
// deterministic cases are faults_last_moment_e2e_test.cc).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr long kTmpfsMagic = 0x01021994;

bool Soaking() {
  const char* soak = std::getenv("ZARNEL_SOAK");
  return soak && std::string(soak) == "1";
}

bool IsTmpfs(const char* path) {
  struct statfs fs;
  return statfs(path, &fs) == 0 && long(fs.f_type) == kTmpfsMagic;
}

void SleepUs(long us) {
  struct timespec t = {us / 1000000, (us % 1000000) * 1000};
  nanosleep(&t, nullptr);
}

// A racer: once the run closes a file it wrote in dir (its new text),
// waits delay_us and makes every file of names private.
pid_t StartRacer(const std::string& dir, const std::vector<std::string>& names,
                 long delay_us) {
  int in = inotify_init1(IN_CLOEXEC);
  if (in < 0 || inotify_add_watch(in, dir.c_str(), IN_CLOSE_WRITE) < 0)
    return -1;
  pid_t pid = fork();
  if (pid == 0) {
    char buf[4096];
    if (read(in, buf, sizeof buf) > 0) {
      SleepUs(delay_us);
      for (const std::string& n : names) chmod((dir + "/" + n).c_str(), 0600);
    }
    _exit(0);
  }
  close(in);
  return pid;
}

// The chmod 600 of a neighbour 0-30 us after the run's write, in the DOS
// form and with --jobs=4, on a RAM disk where the exchange follows the
// write at once.
TEST(NeighbourSoakTest, AChmodJustAfterTheWriteIsNeverUndone) {
  if (!Soaking()) GTEST_SKIP() << "a soak test: ZARNEL_SOAK=1 runs it";
  if (!IsTmpfs("/dev/shm")) GTEST_SKIP() << "needs a RAM disk at /dev/shm";
  constexpr int kRuns = 200;
  std::mt19937 gen(34);
  std::uniform_int_distribution<long> delay(0, 30);
  for (bool jobs : {false, true}) {
    int undone = 0, reported = 0, refused = 0;
    for (int i = 0; i < kRuns; ++i) {
      TempDir top("/dev/shm");
      std::vector<std::string> names = {"a.txt", "b.txt"};
      for (const std::string& n : names) top.Write(n, "one\r\ntwo\r\n", 0644);
      RunOptions o;
      o.args = jobs ? std::vector<std::string>{"--in-place", "--jobs=4", "/cr",
                                               "a.txt", "b.txt"}
                    : std::vector<std::string>{"a.txt", "/cr"};
      if (!jobs) names = {"a.txt"};
      o.cwd = top.path();
      o.stdin_from_devnull = true;
      o.env = {{"ZARNEL_DRIVES", "C=" + top.path()}};
      pid_t racer = StartRacer(top.path(), names, delay(gen));
      ASSERT_GT(racer, 0);
      RunResult r = RunZarnel(o);
      int status = 0;
      kill(racer, SIGKILL);  // one that never saw a write
      waitpid(racer, &status, 0);
      bool raced = WIFEXITED(status);
      refused += r.exit_code != 0;
      reported += r.err.find("changed by another program") != std::string::npos;
      for (const std::string& n : names) {
        struct stat st;
        ASSERT_EQ(stat((top.path() + "/" + n).c_str(), &st), 0);
        if (raced && (st.st_mode & 0777) != 0600) ++undone;
      }
    }
    std::printf("chmod 0-30 us after the write, %s: %d runs, %d reported, "
                "%d refused, %d undone\n",
                jobs ? "--jobs=4" : "DOS form", kRuns, reported, refused,
                undone);
    EXPECT_EQ(undone, 0);
  }
}

// chmod 600 over 2,000 files while --recursive --jobs=8 converts them:
// none is readable by others afterwards.
TEST(NeighbourSoakTest, AChmodOverATreeDuringAJobsRunIsNeverWidened) {
  if (!Soaking()) GTEST_SKIP() << "a soak test: ZARNEL_SOAK=1 runs it";
  constexpr int kFiles = 2000;
  constexpr int kRounds = 10;
  for (const char* parent : {"/dev/shm", "/var/tmp"}) {
    int widened_rounds = 0, widened_files = 0;
    for (int round = 0; round < kRounds; ++round) {
      TempDir top(parent);
      std::vector<std::string> names;
      for (int i = 0; i < kFiles; ++i) {
        names.push_back("f" + std::to_string(i) + ".txt");
        top.Write(names.back(), "one\r\ntwo\r\n", 0644);
      }
      RunOptions o;
      o.args = {"--recursive", "--jobs=8", "/cr", "."};
      o.cwd = top.path();
      o.stdin_from_devnull = true;
      o.env = {{"ZARNEL_DRIVES", "C=" + top.path()}};
      pid_t racer = StartRacer(top.path(), names, 2000 * round);
      ASSERT_GT(racer, 0);
      RunResult r = RunZarnel(o);
      int status = 0;
      waitpid(racer, &status, 0);
      int widened = 0;
      for (const std::string& n : names) {
        struct stat st;
        ASSERT_EQ(stat((top.path() + "/" + n).c_str(), &st), 0);
        if ((st.st_mode & 077) != 0) {
          ++widened;
          std::printf("  %s: %o%s\n", n.c_str(), unsigned(st.st_mode & 07777),
                      r.err.find(n) != std::string::npos ? ", reported" : "");
        }
      }
      widened_files += widened;
      widened_rounds += widened > 0;
    }
    std::printf("chmod 600 over %d files during --recursive --jobs=8 on %s: "
                "%d rounds, %d with files readable by others (%d files)\n",
                kFiles, parent, kRounds, widened_rounds, widened_files);
    EXPECT_EQ(widened_rounds, 0);
  }
}

}  // namespace
}  // namespace zarnel::e2e
