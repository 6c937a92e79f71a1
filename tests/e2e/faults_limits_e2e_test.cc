// What the program inherits from whoever starts it: closed standard
// descriptors, a file size limit with its signal at the default, SIGPIPE
// ignored, few descriptors, little memory. Each ends as a report and a
// non-zero exit, or as a run that does its work: never a killed process,
// and never the screen's text in a user's file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

std::string CrlfLines(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "line " + std::to_string(i) + " of the text\r\n";
  return text;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void Limit(int resource, rlim_t value) {
  struct rlimit limit = {value, value};
  if (setrlimit(resource, &limit) != 0) _exit(122);
}

RunOptions Script(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  return o;
}

bool Reported(const RunResult& r, int code) {
  std::string line = "Runtime error " + std::to_string(code) + " at ";
  return (r.out + r.err + r.screen).find(line) != std::string::npos;
}

// Closed at start, each is opened on /dev/null before any file: what the
// screen shows goes nowhere, and each file holds just its converted text.
TEST(LimitsE2eTest, ClosedStandardDescriptorsNeverReceiveTheScreen) {
  for (int closed : {0b111, 0b001, 0b010, 0b100, 0b110}) {
    for (bool in_place : {false, true}) {
      SCOPED_TRACE("closed " + std::to_string(closed) +
                   (in_place ? " in place" : " into out.txt"));
      TempDir dir;
      dir.Write("a.txt", "one\r\ntwo\r\n");
      RunOptions o = Script(
          dir, in_place ? std::vector<std::string>{"a.txt", "/cr"}
                        : std::vector<std::string>{"a.txt", "out.txt", "/cr"});
      o.before_exec = [closed] {
        for (int fd = 0; fd <= 2; ++fd)
          if (closed & (1 << fd)) close(fd);
      };
      RunResult r = RunZarnel(o);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_code, 0);
      std::string result = in_place ? "a.txt" : "out.txt";
      EXPECT_EQ(dir.Read(result), "one\ntwo\n");
      EXPECT_EQ(Names(dir.path()).size(), in_place ? 1u : 2u);
    }
  }
}

// ulimit -f with SIGXFSZ left at its default: the write past the limit is
// a full disk (101) with its report, not a killed process.
TEST(LimitsE2eTest, FileSizeLimitIsAFullDisk) {
  const std::string text = CrlfLines(20000);
  auto limited = [] {
    signal(SIGXFSZ, SIG_DFL);
    Limit(RLIMIT_FSIZE, 64 << 10);
  };
  {
    TempDir dir;
    dir.Write("big.txt", text);
    RunOptions o = Script(dir, {"big.txt", "/cr"});
    o.before_exec = limited;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 101) << r.err;
    EXPECT_TRUE(Reported(r, 101)) << r.out << r.err;
    EXPECT_EQ(dir.Read("big.txt"), text);
  }
  {
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"/cr"};
    o.stdin_data = text;
    o.stdout_path = dir.path() + "/out.txt";
    o.before_exec = limited;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 101) << r.err;
    EXPECT_TRUE(Reported(r, 101)) << r.err;
  }
}

// SIGPIPE ignored by the parent (as some shells and services start their
// jobs): a reader gone is a failed write, reported, never exit 0 or 141.
TEST(LimitsE2eTest, ClosedPipeWithSigpipeIgnoredIsAFailure) {
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"/cr"};
  o.stdin_data = CrlfLines(100000);
  o.stdout_closed = true;
  o.before_exec = [] { signal(SIGPIPE, SIG_IGN); };
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 160) << r.err;
  EXPECT_TRUE(Reported(r, 160)) << r.err;
}

// A batch holds a few descriptors whatever its size: 120 files go into a
// directory, or are converted in place, under a tight descriptor limit.
TEST(LimitsE2eTest, ABatchNeedsFewDescriptorsWhateverItsSize) {
  struct Case {
    std::vector<std::string> args;
    std::string results;
    rlim_t descriptors;
  } cases[] = {
      {{"in", "out", "/cr"}, "out", 14},
      {{"in", "/cr"}, "in", 32},
  };
  for (const Case& c : cases) {
    TempDir dir;
    fs::create_directory(dir.path() + "/in");
    fs::create_directory(dir.path() + "/out");
    for (int i = 0; i < 120; ++i)
      dir.Write("in/f" + std::to_string(i) + ".txt", "x\r\ny\r\n");
    RunOptions o = Script(dir, c.args);
    rlim_t n = c.descriptors;
    o.before_exec = [n] { Limit(RLIMIT_NOFILE, n); };
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << c.results << "\n" << r.out << r.err;
    EXPECT_EQ(Names(dir.path() + "/" + c.results).size(), 120u);
    for (int i = 0; i < 120; i += 17)
      EXPECT_EQ(dir.Read(c.results + "/f" + std::to_string(i) + ".txt"),
                "x\ny\n");
  }
}

// A tree walked with workers under a tight descriptor limit: whatever is
// not converted is reported, and no converted text is left beside an input
// under the run's temporary name (a batch refused at its last look for
// want of a descriptor still removes its new files).
TEST(LimitsE2eTest, FewDescriptorsLeaveNoNewFileBehind) {
  for (rlim_t n : {10, 12, 16, 20}) {
    TempDir dir;
    for (int d = 0; d < 60; ++d) {
      std::string sub = "t/d" + std::to_string(d);
      fs::create_directories(dir.path() + "/" + sub);
      for (int i = 0; i < 3; ++i)
        dir.Write(sub + "/f" + std::to_string(i) + ".txt", "a\r\n");
    }
    RunOptions o = Script(dir, {"--recursive", "--quiet", "--jobs=8", "/cr",
                                "t"});
    o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
    o.before_exec = [n] { Limit(RLIMIT_NOFILE, n); };
    RunResult r = RunZarnel(o);
    std::string what = "limit " + std::to_string(n) + "\n" + r.err;
    ASSERT_FALSE(r.timed_out) << what;
    int left = 0, temps = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir.path() + "/t")) {
      if (!e.is_regular_file()) continue;
      std::string name = e.path().filename().string();
      if (name.find(".$$$") != std::string::npos) {
        ++temps;
      } else if (dir.Read(fs::relative(e.path(), dir.path()).string()) !=
                 "a\n") {
        ++left;
      }
    }
    EXPECT_EQ(temps, 0) << what;
    EXPECT_TRUE(left == 0 || r.exit_code != 0) << left << " left, " << what;
  }
}

// Under a memory limit a directory too large for it ends with the heap's
// run-time error and its report, whether it is searched by the batch or
// looked into for a name before the run starts; the same limit converts a
// file of a small one.
TEST(LimitsE2eTest, MemoryLimitIsTheHeapsRunTimeError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs no address limit";
#endif
  TempDir dir;
  fs::create_directories(dir.path() + "/big/sub");
  dir.Write("big/sub/a.txt", "a\r\n");
  for (int i = 0; i < 30000; ++i) {
    std::string p = dir.path() + "/big/entry-" + std::to_string(i) + ".txt";
    close(open(p.c_str(), O_CREAT | O_WRONLY, 0644));
  }
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    bool drive_above;  // the big directory within the drive, not its root
    int code;
  } cases[] = {
      {"big/sub", {"a.txt", "/cr"}, false, 0},
      {"big", {"*.txt", "/cr"}, false, 203},
      // The alias of the name on the command line, found before the run.
      {"big/sub", {"../entry-100.txt", "/cr"}, true, 203},
  };
  for (const Case& c : cases) {
    RunOptions o = Script(dir, c.args);
    o.cwd = dir.path() + "/" + c.cwd;
    if (c.drive_above) o.env.push_back({"ZARNEL_DRIVES", "C=" + dir.path()});
    o.before_exec = [] { Limit(RLIMIT_AS, 8 << 20); };
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.signal, 0) << c.cwd;
    EXPECT_EQ(r.exit_code, c.code) << c.cwd << "\n" << r.out << r.err;
    if (c.code != 0) {
      EXPECT_TRUE(Reported(r, c.code)) << r.out << r.err;
    }
    EXPECT_EQ((r.out + r.err).find("on no drive"), std::string::npos);
  }
}

// From the limit at which the system cannot even load the program up to
// one at which it converts: each run ends by its exit code, a report with
// every 203, and never by a signal (memory so short that not even the
// exception of a failed allocation can be made).
TEST(LimitsE2eTest, EveryMemoryLimitAtStartEndsByAnExitCode) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs no address limit";
#endif
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  int heap_full = 0;
  int converted = 0;
  for (rlim_t kib = 2048; kib < 16384 && converted < 8; kib += 4) {
    RunOptions o = Script(dir, {"/cr"});
    o.stdin_from_devnull = false;
    o.stdin_path = dir.path() + "/a.txt";
    o.before_exec = [kib] { Limit(RLIMIT_AS, kib << 10); };
    RunResult r = RunZarnel(o);
    ASSERT_EQ(r.signal, 0) << kib << " KiB\n" << r.err;
    if (r.exit_code == 0) {
      EXPECT_EQ(r.out, "a\n");
      ++converted;
    } else if (r.exit_code == 203) {
      EXPECT_TRUE(Reported(r, 203)) << kib << " KiB\n" << r.out << r.err;
      ++heap_full;
    } else {
      // The system's loader, before the program runs.
      EXPECT_EQ(r.exit_code, 127) << kib << " KiB\n" << r.err;
      EXPECT_EQ(heap_full + converted, 0) << kib << " KiB";
    }
  }
  EXPECT_GT(heap_full, 0);
  EXPECT_EQ(converted, 8);
}

// Threads the system will not give (no room for their stacks under a
// memory limit one at a time runs in): --jobs converts with the workers it
// gets, or with none as one at a time does, and never ends by a signal.
TEST(LimitsE2eTest, JobsWithoutTheirThreadsConvertAsOneAtATime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory needs no address limit";
#endif
  const std::string text = CrlfLines(3);
  for (rlim_t mib : {16, 32, 64, 128}) {
    for (bool recursive : {false, true}) {
      SCOPED_TRACE(std::to_string(mib) + " MiB" +
                   (recursive ? ", recursive" : ""));
      TempDir dir;
      fs::create_directory(dir.path() + "/sub");
      std::vector<std::string> files;
      for (int i = 0; i < 20; ++i) {
        files.push_back(std::string("f").append(std::to_string(i)).append(".txt"));
        if (recursive) files.push_back("sub/f" + std::to_string(i) + ".txt");
      }
      for (const std::string& f : files) dir.Write(f, text);
      RunOptions o = Script(
          dir, recursive ? std::vector<std::string>{"--recursive", "--jobs=8",
                                                    "--quiet", "/cr", "."}
                         : std::vector<std::string>{"--jobs=8", "--quiet",
                                                    "/cr", "*.txt"});
      o.before_exec = [mib] {
        Limit(RLIMIT_STACK, 16 << 20);  // each thread's stack
        Limit(RLIMIT_AS, mib << 20);
      };
      RunResult r = RunZarnel(o);
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      for (const std::string& f : files)
        EXPECT_EQ(dir.Read(f), "line 0 of the text\nline 1 of the text\n"
                               "line 2 of the text\n") << f;
      EXPECT_EQ(Names(dir.path()).size(), 21u);
    }
  }
}

}  // namespace
}  // namespace zarnel::e2e
