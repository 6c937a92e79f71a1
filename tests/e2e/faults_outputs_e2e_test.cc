// An existing output beside other programs and other users: it is never
// emptied or deleted for a question's answer, what another program writes
// to it meanwhile is kept and reported, and another user's file planted in
// a shared sticky directory is never written into.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;
constexpr int kOther = 65533;  // a second ordinary user

std::string CrlfLines(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += word + " " + std::to_string(i) + "\r\n";
  return text;
}

std::string Without(const std::string& text, char gone) {
  std::string out;
  for (char c : text)
    if (c != gone) out += c;
  return out;
}

void WriteAs(const std::string& path, const std::string& text, int uid,
             int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeDir(const std::string& path, int uid, int mode) {
  fs::create_directory(path);
  EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Appends as another program would: open, write, close, no lock.
bool Append(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_APPEND);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
  close(fd);
  return ok;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// A top directory everybody may enter, with the input readable by all.
class Top {
 public:
  explicit Top(const std::string& input_text) {
    chmod(top_.path().c_str(), 0755);
    top_.Write("in.txt", input_text, 0644);
  }
  const std::string& path() const { return top_.path(); }
  std::string operator/(const std::string& name) const {
    return top_.path() + "/" + name;
  }

 private:
  TempDir top_;
};

class OutputsAsUserTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  }
  int runner() const { return GetParam(); }
  RunOptions As(const std::string& cwd, std::vector<std::string> args) const {
    RunOptions o;
    o.cwd = cwd;
    o.args = std::move(args);
    if (runner() != 0) o.run_as_uid = o.run_as_gid = runner();
    return o;
  }
};

// Another program writes to the output while the question waits. Yes must
// not throw that away: the run stops with the change kept and reported,
// whether the output is replaced by a new file (the runner's own output
// in its own directory) or written in place (a directory the runner may
// not write, a file it may not give away).
TEST_P(OutputsAsUserTest, OutputChangedWhileTheQuestionWaitsIsKept) {
  struct Case {
    const char* what;
    int dir_owner, dir_mode, file_owner, file_mode;
    // Never readable by more than the input (0644) is.
    mode_t result_mode;
  };
  const std::string old_text = "old output\r\n";
  for (const Case& c : std::vector<Case>{
           {"own output in own directory", runner(), 0755, runner(), 0640,
            0640},
           {"in a directory it may not write", kOther, 0755, runner(), 0644,
            0644},
           // Narrowed where the runner may change its mode.
           {"another user's output", runner(), 0755, kOther, 0666,
            mode_t(runner() == 0 ? 0644 : 0666)}}) {
    SCOPED_TRACE(c.what);
    Top top(CrlfLines("new", 20));
    std::string out_dir = top / "out";
    MakeDir(out_dir, c.dir_owner, c.dir_mode);
    std::string out = out_dir + "/o.txt";
    WriteAs(out, old_text, c.file_owner, c.file_mode);
    RunOptions o = As(top.path(), {"in.txt", "out/o.txt", "/cr"});
    o.terminal = o.stdin_terminal = o.stdout_terminal = true;
    o.answers = {{"already exists, overwrite ? ", "y\r"}};
    o.before_answer = [&](size_t) { ASSERT_TRUE(Append(out, "theirs\n")); };
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "the user cannot run the program here";
    EXPECT_EQ(r.exit_code, 32) << r.screen;
    EXPECT_NE(r.screen.find("Runtime error 032"), std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find("zarnel: " + out + ": Changed by another program"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(ReadAll(out), old_text + "theirs\n");
    EXPECT_EQ(int(StatOf(out).st_uid), c.file_owner);
    EXPECT_EQ(Entries(out_dir), std::vector<std::string>{"o.txt"});

    // Left alone, yes converts into it, which keeps its owner and mode.
    WriteAs(out, old_text, c.file_owner, c.file_mode);
    o.before_answer = nullptr;
    r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    EXPECT_EQ(ReadAll(out), Without(CrlfLines("new", 20), '\r'));
    EXPECT_EQ(int(StatOf(out).st_uid), c.file_owner);
    EXPECT_EQ(StatOf(out).st_mode & 07777, c.result_mode);
    EXPECT_EQ(Entries(out_dir), std::vector<std::string>{"o.txt"});
  }
}

// The disk fills up while the new text is written: yes has not cost the
// old output, whether a new file was to take its place or the output was
// to be written in place (a directory the runner may not write).
TEST_P(OutputsAsUserTest, FullDiskOverAnExistingOutputKeepsIt) {
  const std::string text = CrlfLines("a line of the input", 20000);
  const std::string old_text = "old output\r\n";
  for (int dir_owner : {runner(), kOther}) {
    SCOPED_TRACE(dir_owner == runner() ? "own directory" : "not writable");
    Top top(text);
    std::string out_dir = top / "out";
    MakeDir(out_dir, dir_owner, 0755);
    std::string out = out_dir + "/o.txt";
    WriteAs(out, old_text, runner(), 0644);
    RunOptions o = As(top.path(), {"in.txt", "out/o.txt", "/cr"});
    o.terminal = o.stdin_terminal = o.stdout_terminal = true;
    o.answers = {{"already exists, overwrite ? ", "y\r"}};
    o.rlimit_fsize = 100000;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "the user cannot run the program here";
    EXPECT_EQ(r.exit_code, 101) << r.screen;
    EXPECT_NE(r.screen.find("Runtime error 101"), std::string::npos)
        << r.screen;
    EXPECT_EQ(ReadAll(out), old_text);
    // The run stopped: at most its part of the new text beside it.
    for (const std::string& name : Entries(out_dir)) {
      if (name == "o.txt") continue;
      EXPECT_EQ(ReadAll(out_dir + "/" + name),
                Without(text, '\r').substr(0, 100000))
          << name;
    }
  }
}

// An empty output needs no question, and another program may write to it
// at any moment of the run. Whatever it wrote before the new text took
// the name is kept and reported; what it wrote after lands on the new
// text. Never a mix, never its text lost with exit code 0.
TEST_P(OutputsAsUserTest, EmptyOutputWrittenDuringTheRunIsKept) {
  constexpr int kRuns = 40;
  const std::string text = CrlfLines("a line of the input", 400000);
  const std::string converted = Without(text, '\r');
  Top top(text);
  std::string out_dir = top / "out";
  MakeDir(out_dir, runner(), 0755);
  std::string out = out_dir + "/o.txt";
  RunOptions o = As(top.path(), {"in.txt", "out/o.txt", "/cr"});
  o.stdin_from_devnull = true;
  // How long an undisturbed run takes, to spread the writes over it.
  WriteAs(out, "", runner(), 0644);
  auto start = std::chrono::steady_clock::now();
  RunResult r = RunZarnel(o);
  if (r.exit_code == 127 || r.exit_code == 120)
    GTEST_SKIP() << "the user cannot run the program here";
  ASSERT_EQ(r.exit_code, 0) << r.err;
  long run_us = std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - start)
                    .count();
  std::mt19937 gen(21);
  std::uniform_int_distribution<long> delay(0, run_us * 6 / 5);
  int asked = 0, kept = 0, after = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    WriteAs(out, "", runner(), 0644);
    long wait_us = delay(gen);
    pid_t writer = fork();
    if (writer == 0) {
      struct timespec pause = {wait_us / 1000000, (wait_us % 1000000) * 1000};
      nanosleep(&pause, nullptr);
      _exit(Append(out, "theirs\n") ? 0 : 1);
    }
    r = RunZarnel(o);
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_FALSE(r.timed_out);
    std::string now = ReadAll(out);
    if (r.exit_code == 96) {
      // Written before the program looked: not empty, so it asked, and
      // nobody is there to answer.
      ++asked;
      EXPECT_NE(r.err.find("already exists, overwrite ?"), std::string::npos)
          << r.err;
      EXPECT_EQ(now, "theirs\n");
    } else if (r.exit_code == 32) {
      ++kept;
      EXPECT_EQ(now, "theirs\n");
      EXPECT_NE(r.err.find("zarnel: " + out + ": Changed by another program"),
                std::string::npos)
          << r.err;
    } else {
      ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
      // Written after the exchange: onto the new text, or (in the moment
      // between the last look and the old file's unlink) onto the old one
      // that no name holds any more.
      EXPECT_TRUE(now == converted + "theirs\n" || now == converted)
          << now.size() << " bytes of " << converted.size();
      after += now == converted + "theirs\n";
    }
    EXPECT_EQ(Entries(out_dir), std::vector<std::string>{"o.txt"});
  }
  EXPECT_GT(kept, 0) << "no write came during a run";
  std::cout << "[          ] of " << kRuns << " runs: " << asked
            << " asked (written before the look), " << kept
            << " met the write and kept it, " << after
            << " ended before it\n";
}

// Another user plants an output in a world-writable sticky directory (as
// in /tmp): the runner never writes into it, empty or not, answered yes or
// not; its own output there is converted as any other.
TEST_P(OutputsAsUserTest, OthersFileInAStickyDirectoryIsRefused) {
  int planter = runner() == 0 ? kNobody : kOther;
  struct Case {
    const char* what;
    int owner;
    std::string planted;
    int mode;
  };
  for (const Case& c : std::vector<Case>{
           {"planted empty", planter, "", 0666},
           {"planted with text", planter, "bait\n", 0666},
           // Not readable by an ordinary runner, so never looked into.
           {"planted write-only", planter, "", 0622},
           {"the runner's own", runner(), "", 0666}}) {
    SCOPED_TRACE(c.what);
    Top top("secret\r\n");
    chmod((top / "in.txt").c_str(), 0600);
    ASSERT_EQ(chown((top / "in.txt").c_str(), runner(), runner()), 0);
    std::string shared = top / "shared";
    MakeDir(shared, 0, 01777);
    std::string out = shared + "/out.txt";
    WriteAs(out, c.planted, c.owner, c.mode);
    RunOptions o = As(top.path(), {"in.txt", "shared/out.txt", "/cr"});
    o.terminal = o.stdin_terminal = o.stdout_terminal = true;
    o.answers = {{"already exists, overwrite ? ", "y\r"}};
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "the user cannot run the program here";
    if (c.owner == runner()) {
      EXPECT_EQ(r.exit_code, 0) << r.screen;
      EXPECT_EQ(ReadAll(out), "secret\n");
      continue;
    }
    EXPECT_EQ(r.exit_code, 5) << r.screen;
    EXPECT_NE(r.screen.find("Runtime error 005"), std::string::npos)
        << r.screen;
    EXPECT_NE(r.screen.find("zarnel: " + out +
                            ": Another user's file in a shared sticky "
                            "directory; not written"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(ReadAll(out), c.planted);
    EXPECT_EQ(int(StatOf(out).st_uid), planter);
    EXPECT_EQ(Entries(shared), std::vector<std::string>{"out.txt"});
  }
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsNobody, OutputsAsUserTest,
                         testing::Values(0, kNobody),
                         [](const auto& info) {
                           return std::string(info.param == 0 ? "root"
                                                              : "nobody");
                         });

}  // namespace
}  // namespace zarnel::e2e
