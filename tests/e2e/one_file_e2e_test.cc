// One file, however many names reach it in a run: named twice, through a
// link, in a directory named beside it. It is converted once, on the disk
// and on a RAM disk, with one worker or several.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// Where the files are: the disk (replacements held back for one flush)
// and a RAM disk (each done at once).
std::vector<std::string> Parents() {
  std::vector<std::string> parents = {"/var/tmp"};
  if (fs::is_directory("/dev/shm") && access("/dev/shm", W_OK) == 0)
    parents.push_back("/dev/shm");
  return parents;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + 1))
    ++n;
  return n;
}

TEST(OneFileE2eTest, AFileMetAgainByAnyNameIsConvertedOnceAndTheRunGoesOn) {
  struct Case {
    std::vector<std::string> args;
    // The later name's line, as the DOS form words it.
    std::string again;
  };
  const std::string kAgain = "file C:\\A.TXT is the same file as C:\\A.TXT, "
                             "converted once\n";
  const std::vector<Case> cases = {
      {{"--in-place", "/cr", "a.txt", "a.txt", "b.txt"}, kAgain},
      {{"--in-place", "/cr", "a.txt", "./a.txt", "b.txt"}, kAgain},
      {{"--in-place", "/cr", "ln.txt", "a.txt", "b.txt"}, kAgain},
      {{"--in-place", "/cr", "a.txt", "."}, kAgain},
      {{"--recursive", "/cr", ".", "."}, kAgain},
      {{"--recursive", "/cr", ".", "a.txt"}, kAgain},
      {{"--recursive", "/cr", "d", "d/c.txt", "a.txt", "b.txt"},
       "file C:\\D\\C.TXT is the same file as C:\\D\\C.TXT, converted once\n"},
  };
  for (const std::string& parent : Parents()) {
    for (const Case& c : cases) {
      for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
        TempDir dir(parent);
        dir.Write("a.txt", "a\r\nb\r\n");
        dir.Write("b.txt", "x\r\n");
        fs::create_directory(dir.path() + "/d");
        dir.Write("d/c.txt", "c\r\n");
        fs::create_symlink("a.txt", dir.path() + "/ln.txt");
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), jobs);
        RunResult r = RunZarnel(InDir(dir, args));
        std::string what = parent + " " + jobs + " " + c.args[2] + " " +
                           c.args[3] + "\n" + r.err;
        ASSERT_FALSE(r.timed_out) << what;
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.err.find("Locked"), std::string::npos) << what;
        EXPECT_EQ(Count(r.err, c.again), 1u) << what;
        EXPECT_EQ(dir.Read("a.txt"), "a\nb\n") << what;
        EXPECT_EQ(dir.Read("b.txt"), "x\n") << what;
        EXPECT_EQ(dir.Read("d/c.txt"),
                  c.args[0] == "--recursive" ? "c\n" : "c\r\n")
            << what;
        EXPECT_TRUE(fs::is_symlink(dir.path() + "/ln.txt")) << what;
      }
    }
  }
}

// A file the run did not convert under its first name (refused, a binary)
// is not said to be converted when it is met again.
TEST(OneFileE2eTest, AFileNotConvertedIsNotSaidConvertedWhenMetAgain) {
  struct Case {
    std::string first, again;
    int code;
  };
  const std::vector<Case> cases = {
      {"ro.txt", "./ro.txt", 5},
      {"bin.txt", "hl.txt", 0},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      TempDir dir;
      std::string ro = dir.Write("ro.txt", "a\r\n");
      ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
      std::string bin = dir.Write("bin.txt", std::string("x\0\r\n", 4));
      ASSERT_EQ(link(bin.c_str(), (dir.path() + "/hl.txt").c_str()), 0);
      dir.Write("b.txt", "x\r\n");
      RunResult r = RunZarnel(
          InDir(dir, {jobs, "--in-place", "/cr", c.first, "b.txt", c.again}));
      std::string what = std::string(jobs) + " " + c.first + "\n" + r.err;
      ASSERT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.exit_code, c.code) << what;
      EXPECT_EQ(r.err.find("converted once"), std::string::npos) << what;
      EXPECT_EQ(Count(r.err, "is the same file as"), 1u) << what;
      EXPECT_EQ(Count(r.err, ", not converted either"), 1u) << what;
      EXPECT_EQ(dir.Read("ro.txt"), "a\r\n") << what;
      EXPECT_EQ(dir.Read("hl.txt"), std::string("x\0\r\n", 4)) << what;
      EXPECT_EQ(dir.Read("b.txt"), "x\n") << what;
    }
  }
}

// The DOS form's output named as another name of the input (a hard link):
// converted in place, and the output named holds the new text too.
TEST(OneFileE2eTest, AnOutputThatIsAnotherNameOfTheInputHoldsTheNewText) {
  for (const char* force : {"--force", "--jobs=1"}) {
    TempDir dir;
    std::string a = dir.Write("a.txt", "a\r\nb\r\n");
    std::string b = dir.path() + "/b.txt";
    ASSERT_EQ(link(a.c_str(), b.c_str()), 0);
    RunResult r = RunZarnel(InDir(dir, {"a.txt", "b.txt", "/cr", force}));
    std::string what = std::string(force) + "\n" + r.err;
    ASSERT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_EQ(dir.Read("a.txt"), "a\nb\n") << what;
    EXPECT_EQ(dir.Read("b.txt"), "a\nb\n") << what;
    EXPECT_EQ(r.err.find("keeps the old text"), std::string::npos) << what;
    struct stat sa, sb;
    ASSERT_EQ(stat(a.c_str(), &sa), 0);
    ASSERT_EQ(stat(b.c_str(), &sb), 0);
    EXPECT_EQ(sa.st_ino, sb.st_ino) << what;
  }
}

// The DOS form's batch of a directory in place, with one worker and with
// several: two names of one file in it give one conversion and the line
// that says so, and the rest of the batch is converted.
TEST(OneFileE2eTest, TheDosFormsBatchMeetsAFileOnceWithAnyWorkers) {
  for (const std::string& parent : Parents()) {
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      TempDir dir(parent);
      fs::create_directory(dir.path() + "/d");
      std::string a = dir.Write("d/a.txt", "a\r\n");
      ASSERT_EQ(link(a.c_str(), (dir.path() + "/d/b.txt").c_str()), 0);
      for (int i = 0; i < 20; ++i)
        dir.Write("d/f" + std::to_string(i) + ".txt", "f\r\n");
      RunResult r = RunZarnel(InDir(dir, {jobs, "d", "/cr"}));
      std::string what = parent + " " + jobs + "\n" + r.err;
      ASSERT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_EQ(Count(r.err, " is the same file as C:\\D\\"), 1u) << what;
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(dir.Read("d/f" + std::to_string(i) + ".txt"), "f\n") << what;
    }
  }
}

constexpr int kNobody = 65534;

struct Look {
  struct stat file {};
  struct stat dir {};
};

Look LookAt(const TempDir& dir, const std::string& name) {
  Look l;
  stat((dir.path() + "/" + name).c_str(), &l.file);
  stat(dir.path().c_str(), &l.dir);
  return l;
}

bool SameTimes(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// A text with nothing to strip is left as it is in place, in both forms,
// with any workers, as root and as another user: the same inode and
// times, nothing made beside it (the directory untouched), its lines as
// for any text. A file its replacement would refuse is refused the same.
TEST(OneFileE2eTest, ATextWithNothingToStripIsLeftAsItIs) {
  std::vector<int> runners = {-1};
  if (geteuid() == 0) runners.push_back(kNobody);
  for (const std::string& parent : Parents()) {
    for (int runner : runners) {
      for (bool unix_form : {true, false}) {
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
          TempDir dir(parent);
          chmod(dir.path().c_str(), 0777);
          std::string lf = dir.Write("lf.txt", std::string(3000, 'a') + "\n");
          struct timespec old[2] = {{1577836800, 0}, {1577836800, 0}};
          utimensat(AT_FDCWD, lf.c_str(), old, 0);
          if (runner >= 0) {
            ASSERT_EQ(chown(lf.c_str(), runner, runner), 0);
          }
          usleep(20000);  // a change would show in the times
          Look before = LookAt(dir, "lf.txt");
          RunOptions o =
              InDir(dir, unix_form ? std::vector<std::string>{jobs, "--in-place",
                                                           "/cr", "lf.txt"}
                                : std::vector<std::string>{jobs, "lf.txt",
                                                           "/cr"});
          o.run_as_uid = o.run_as_gid = runner;
          RunResult r = RunZarnel(o);
          if (runner >= 0 && (r.exit_code == 127 || r.exit_code == 120))
            GTEST_SKIP() << "nobody cannot run the program here";
          std::string what = parent + " " + jobs + " runner " +
                             std::to_string(runner) +
                             (unix_form ? " unix\n" : " dos\n") + r.err;
          ASSERT_FALSE(r.timed_out) << what;
          EXPECT_EQ(r.exit_code, 0) << what;
          EXPECT_NE(r.err.find("\nC:\\LF.TXT\n3001 bytes converted 0.0 "
                               "seconds\n"),
                    std::string::npos)
              << what;
          Look after = LookAt(dir, "lf.txt");
          EXPECT_EQ(after.file.st_ino, before.file.st_ino) << what;
          EXPECT_TRUE(SameTimes(after.file.st_mtim, before.file.st_mtim))
              << what;
          EXPECT_TRUE(SameTimes(after.file.st_ctim, before.file.st_ctim))
              << what;
          EXPECT_TRUE(SameTimes(after.dir.st_mtim, before.dir.st_mtim))
              << what;
          EXPECT_EQ(dir.Read("lf.txt"), std::string(3000, 'a') + "\n");
        }
      }
    }
  }
}

TEST(OneFileE2eTest, ATextWithNothingToStripIsStillRefusedWhereItWasBefore) {
  struct Case {
    const char* what;
    std::string parent;
    int runner;
    std::function<bool(const std::string&)> set_up;  // false: cannot here
    std::string reason;
  };
  std::vector<Case> cases = {
      {"read-only", "/var/tmp", -1,
       [](const std::string& f) { return chmod(f.c_str(), 0444) == 0; },
       "Read-only file"},
  };
  if (geteuid() == 0) {
    cases.push_back({"immutable", "/var/tmp", -1,
                     [](const std::string& f) {
                       return std::system(("chattr +i '" + f + "' 2>/dev/null")
                                              .c_str()) == 0;
                     },
                     "Operation not permitted"});
    cases.push_back({"another's file", "/var/tmp", kNobody,
                     [](const std::string&) { return true; },
                     "Operation not permitted"});
  }
  for (const Case& c : cases) {
    for (bool unix_form : {true, false}) {
      for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
        TempDir dir(c.parent);
        chmod(dir.path().c_str(), 0777);
        std::string lf = dir.Write("lf.txt", "a\n");
        if (!c.set_up(lf)) GTEST_SKIP() << c.what << " cannot be set up here";
        RunOptions o =
            InDir(dir, unix_form ? std::vector<std::string>{jobs, "--in-place",
                                                         "/cr", "lf.txt"}
                              : std::vector<std::string>{jobs, "lf.txt", "/cr"});
        o.run_as_uid = o.run_as_gid = c.runner;
        RunResult r = RunZarnel(o);
        // Only some cases made it immutable: undone where it was.
        [[maybe_unused]] int undone =
            std::system(("chattr -i '" + lf + "' 2>/dev/null").c_str());
        std::string what = std::string(c.what) + " " + jobs +
                           (unix_form ? " unix\n" : " dos\n") + r.err;
        EXPECT_EQ(r.exit_code, 5) << what;
        // The Unix form names the file as typed, and goes on.
        std::string named = unix_form ? "zarnel: lf.txt" : lf;
        EXPECT_NE(r.err.find(named + ": " + c.reason), std::string::npos)
            << what;
        EXPECT_EQ(dir.Read("lf.txt"), "a\n") << what;
      }
    }
  }
}

// The exit status of a shell command run in dir, with $Z the binary and
// the drive map on dir.
int Shell(const TempDir& dir, const std::string& command) {
  std::string line = "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" +
                     dir.path() + "' Z='" ZARNEL_BINARY "' sh -c '" + command +
                     "' </dev/null";
  int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The run's own log in the tree it converts: left out with a line that
// says so, every message of the run kept in it; named alone, refused with
// its reason, which lands in it too.
TEST(OneFileE2eTest, TheRunsOwnLogIsNeverAnInput) {
  struct Case {
    std::string command;
    int exit_code;
    std::string line;  // in the log
  };
  const std::string kLeftOut =
      "file C:\\RUN.LOG is this run\x27s own output, left out\n";
  const std::string kRefused =
      "run.log: This run\x27s own output (standard output or error); not "
      "converted\n";
  for (const std::string& parent : Parents()) {
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      const std::string j = jobs;
      const std::vector<Case> cases = {
          {"\"$Z\" " + j + " --recursive /cr . >run.log 2>&1", 0, kLeftOut},
          {"\"$Z\" " + j + " --in-place /cr . 2>run.log", 0, kLeftOut},
          {"\"$Z\" " + j + " /cr . >run.log 2>&1", 0, kLeftOut},
          {"\"$Z\" " + j + " --check --recursive /cr . >run.log 2>&1", 1,
           kLeftOut},
          // The Unix form names it and goes on with the next file.
          {"\"$Z\" " + j + " --in-place /cr run.log a.txt >run.log 2>&1", 5,
           "zarnel: " + kRefused},
          {"\"$Z\" " + j + " run.log /cr >run.log 2>&1", 5, kRefused},
      };
      for (const Case& c : cases) {
        TempDir dir(parent);
        dir.Write("a.txt", "a\r\n");
        dir.Write("run.log", "old\r\n");
        int code = Shell(dir, c.command);
        std::string log = dir.Read("run.log");
        std::string what = parent + ": " + c.command + "\n" + log;
        EXPECT_EQ(code, c.exit_code) << what;
        EXPECT_NE(log.find(c.line), std::string::npos) << what;
        if (c.exit_code == 5 && c.command.find("--in-place") != std::string::npos) {
          EXPECT_EQ(log.find("Runtime error"), std::string::npos) << what;
          EXPECT_EQ(dir.Read("a.txt"), "a\n") << what;
        } else if (c.exit_code == 5) {
          EXPECT_NE(log.find("Runtime error 005"), std::string::npos) << what;
          EXPECT_EQ(dir.Read("a.txt"), "a\r\n") << what;
        } else if (c.exit_code == 0) {
          EXPECT_NE(log.find("C:\\A.TXT"), std::string::npos) << what;
          EXPECT_EQ(dir.Read("a.txt"), "a\n") << what;
        }
      }
    }
  }
  // Its report lands in it when the run stops on another file (the DOS
  // form; the Unix form names that file in it and goes on).
  if (geteuid() != 0) return;
  TempDir dir("/var/tmp");
  std::string stuck = dir.Write("b.txt", "b\r\n");
  dir.Write("run.log", "");
  if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no immutable files here";
  int code = Shell(dir, "\"$Z\" /cr . >run.log 2>&1");
  EXPECT_EQ(std::system(("chattr -i '" + stuck + "'").c_str()), 0);
  std::string log = dir.Read("run.log");
  EXPECT_EQ(code, 5) << log;
  EXPECT_NE(log.find("Runtime error 005"), std::string::npos) << log;
  EXPECT_NE(log.find(stuck + ": Operation not permitted"), std::string::npos)
      << log;
}

// Two names of one file in the tree and one outside it: after the run
// both names in the tree are the converted file (one inode); the name it
// did not reach keeps the old text and is counted, quiet or not; --check
// of the tree right after finds nothing.
TEST(OneFileE2eTest, EveryNameOfAFileTheRunReachesHoldsTheNewText) {
  std::vector<int> runners = {-1};
  if (geteuid() == 0) runners.push_back(kNobody);
  for (int runner : runners) {
    for (const std::string& parent : Parents()) {
      for (bool unix_form : {true, false}) {
        for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
          TempDir dir(parent);
          chmod(dir.path().c_str(), 0777);
          fs::create_directory(dir.path() + "/d");
          chmod((dir.path() + "/d").c_str(), 0777);
          std::string hl1 = dir.Write("d/hl1.txt", "a\r\n");
          if (runner >= 0) {
            ASSERT_EQ(chown(hl1.c_str(), runner, runner), 0);
          }
          ASSERT_EQ(link(hl1.c_str(), (dir.path() + "/d/hl2.txt").c_str()), 0);
          ASSERT_EQ(link(hl1.c_str(), (dir.path() + "/out.txt").c_str()), 0);
          for (int i = 0; i < 10; ++i) {
            std::string f =
                dir.Write("d/f" + std::to_string(i) + ".txt", "f\r\n");
            if (runner >= 0) {
              ASSERT_EQ(chown(f.c_str(), runner, runner), 0);
            }
          }
          RunOptions o = InDir(
              dir, unix_form
                       ? std::vector<std::string>{jobs, "--quiet",
                                                  "--recursive", "/cr", "d"}
                       : std::vector<std::string>{jobs, "--quiet", "d", "/cr"});
          o.run_as_uid = o.run_as_gid = runner;
          RunResult r = RunZarnel(o);
          if (runner >= 0 && (r.exit_code == 127 || r.exit_code == 120))
            GTEST_SKIP() << "nobody cannot run the program here";
          std::string what = parent + " " + jobs + " runner " +
                             std::to_string(runner) +
                             (unix_form ? " unix\n" : " dos\n") + r.err;
          ASSERT_FALSE(r.timed_out) << what;
          EXPECT_EQ(r.exit_code, 0) << what;
          EXPECT_EQ(dir.Read("d/hl1.txt"), "a\n") << what;
          EXPECT_EQ(dir.Read("d/hl2.txt"), "a\n") << what;
          EXPECT_EQ(dir.Read("out.txt"), "a\r\n") << what;
          struct stat s1 {
          }, s2{};
          stat((dir.path() + "/d/hl1.txt").c_str(), &s1);
          stat((dir.path() + "/d/hl2.txt").c_str(), &s2);
          EXPECT_EQ(s1.st_ino, s2.st_ino) << what;
          EXPECT_EQ(s1.st_nlink, 2u) << what;
          EXPECT_NE(r.err.find(": 1 other name keeps the old text\n"),
                    std::string::npos)
              << what;
          for (auto& e : fs::directory_iterator(dir.path() + "/d"))
            EXPECT_FALSE(e.path().string().ends_with(".$$$")) << what;
          RunResult check =
              RunZarnel(InDir(dir, {"--check", "--recursive", "/cr", "d"}));
          EXPECT_EQ(check.exit_code, 0) << what << check.out << check.err;
        }
      }
    }
  }
}

// A neighbour's save of the other name in the moment the link to the new
// file is made beside it: what the exchange takes out is not the old file,
// so it is put back; the save stays and the line says that name keeps it.
TEST(OneFileE2eTest, ASaveOfTheOtherNameJustBeforeTheRelinkStays) {
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    TempDir dir("/var/tmp");
    fs::create_directory(dir.path() + "/d");
    std::string hl1 = dir.Write("d/hl1.txt", "a\r\n");
    std::string hl2 = dir.path() + "/d/hl2.txt";
    ASSERT_EQ(link(hl1.c_str(), hl2.c_str()), 0);
    RunOptions o = InDir(dir, {jobs, "--recursive", "/cr", "d"});
    o.env.push_back({"ZARNEL_TEST_PAUSE", "before-relink"});
    o.at_pause = [&](int) {
      dir.Write("d/save.tmp", "saved\r\n");
      fs::rename(dir.path() + "/d/save.tmp", hl2);
    };
    RunResult r = RunZarnel(o);
    std::string what = std::string(jobs) + "\n" + r.err;
    ASSERT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.pauses, 1) << what;
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_EQ(dir.Read("d/hl1.txt"), "a\n") << what;
    EXPECT_EQ(dir.Read("d/hl2.txt"), "saved\r\n") << what;
    EXPECT_NE(r.err.find("is the same file as C:\\D\\HL"), std::string::npos)
        << what;
    EXPECT_NE(r.err.find("; this name keeps the old text (" + dir.path() +
                         "/d/hl"),
              std::string::npos)
        << what;
    // Every other name was reached: none is left to count.
    EXPECT_EQ(r.err.find("other name keeps"), std::string::npos) << what;
    for (auto& e : fs::directory_iterator(dir.path() + "/d"))
      EXPECT_FALSE(e.path().string().ends_with(".$$$")) << what;
  }
}

// Two runs given one file at once: the second meets the first's lock,
// waits (stopped at the moment it begins to, so the first goes on only
// then), and takes the first's converted text, which has nothing left to
// strip; with the first held past the bound, the second gives up with 32.
TEST(OneFileE2eTest, ASecondRunWaitsBrieflyForTheFirstsLock) {
  ProgramFor(-1);
  const std::vector<std::vector<std::string>> seconds = {
      {"--jobs=1", "--in-place", "/cr", "a.txt"},
      {"--jobs=4", "--in-place", "/cr", "a.txt", "b.txt"},
      {"a.txt", "/cr"},
  };
  for (const std::vector<std::string>& args : seconds) {
    for (bool past_the_bound : {false, true}) {
      TempDir dir("/var/tmp");
      dir.Write("a.txt", "a\r\n");
      dir.Write("b.txt", "b\r\n");
      RunOptions first = InDir(dir, {"--in-place", "/cr", "a.txt"});
      first.env.push_back({"ZARNEL_TEST_PAUSE", "before-exchange"});
      RunResult second;
      RunOptions o = InDir(dir, args);
      std::promise<void> waiting;
      if (!past_the_bound) {
        o.env.push_back({"ZARNEL_TEST_PAUSE", "before-lock-wait"});
        o.at_pause = [&](int) { waiting.set_value(); };
      }
      std::thread run;
      first.at_pause = [&](int) {
        run = std::thread([&] { second = RunZarnel(o); });
        if (past_the_bound) {
          run.join();
        } else {
          // It waits from now on (a run that never waits fails here).
          if (waiting.get_future().wait_for(std::chrono::seconds(10)) !=
              std::future_status::ready)
            ADD_FAILURE() << "the second run never waited";
        }
      };
      RunResult r = RunZarnel(first);
      if (run.joinable()) run.join();
      std::string what = args[0] + (past_the_bound ? " past the bound\n" : "\n") +
                         r.err;
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_EQ(r.pauses, 1) << what;
      what += second.err;
      EXPECT_EQ(dir.Read("a.txt"), "a\n") << what;
      if (past_the_bound) {
        EXPECT_EQ(second.exit_code, 32) << what;
        EXPECT_NE(second.err.find("Locked by another program"),
                  std::string::npos)
            << what;
      } else {
        EXPECT_EQ(second.exit_code, 0) << what;
        EXPECT_NE(second.err.find("C:\\A.TXT\n2 bytes converted"),
                  std::string::npos)
            << what;
      }
    }
  }
}

// Two runs given the same tree at once, each with workers: each holds
// files ahead that the other reaches, and neither may wait for the other
// then. Every file ends converted, and both runs end with 0, however their
// windows meet.
TEST(OneFileE2eTest, TwoRunsWithWorkersOverOneTreeBothFinish) {
  const std::string& program = ProgramFor(-1);
  TempDir dir("/var/tmp");
  constexpr int kFiles = 40;
  std::filesystem::create_directories(dir.path() + "/t");
  for (int i = 0; i < kFiles; ++i)
    dir.Write("t/f" + std::to_string(i) + ".txt", "a\r\nb\r\n");
  pid_t runs[2];
  for (int k = 0; k < 2; ++k) {
    std::string log = dir.path() + "/run" + std::to_string(k) + ".log";
    runs[k] = fork();
    if (runs[k] == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0 || chdir(dir.path().c_str()) != 0) _exit(120);
      dup2(fd, 1);
      dup2(fd, 2);
      int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      setenv("ZARNEL_DRIVES", ("C=" + dir.path()).c_str(), 1);
      execl(program.c_str(), program.c_str(), "--recursive", "--jobs=4",
            "--quiet", "/cr", "t", static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    ASSERT_EQ(waitpid(runs[k], &status, 0), runs[k]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run " << k << ": "
        << dir.Read("run" + std::to_string(k) + ".log");
  }
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(dir.Read("t/f" + std::to_string(i) + ".txt"), "a\nb\n") << i;
}

}  // namespace
}  // namespace zarnel::e2e
