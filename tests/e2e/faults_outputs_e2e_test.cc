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
// The new text of an output written in place goes first to the temporary
// directory: one the runner may write, then one it may not (0755, root's)
// and one that is not there, whatever the caller's TMPDIR is.
TEST_P(OutputsAsUserTest, FullDiskOverAnExistingOutputKeepsIt) {
  const std::string text = CrlfLines("a line of the input", 20000);
  const std::string old_text = "old output\r\n";
  TempDir temps("/var/tmp");
  std::string writable = temps.path() + "/open", shut = temps.path() + "/shut";
  MakeDir(writable, 0, 01777);
  MakeDir(shut, 0, 0755);
  chmod(temps.path().c_str(), 0755);
  for (const std::string& tmpdir :
       {writable, shut, temps.path() + "/missing"}) {
    for (int dir_owner : {runner(), kOther}) {
      SCOPED_TRACE((dir_owner == runner() ? "own directory" : "not writable") +
                   std::string(", TMPDIR ") + tmpdir);
      Top top(text);
      std::string out_dir = top / "out";
      MakeDir(out_dir, dir_owner, 0755);
      std::string out = out_dir + "/o.txt";
      WriteAs(out, old_text, runner(), 0644);
      RunOptions o = As(top.path(), {"in.txt", "out/o.txt", "/cr"});
      o.terminal = o.stdin_terminal = o.stdout_terminal = true;
      o.answers = {{"already exists, overwrite ? ", "y\r"}};
      o.rlimit_fsize = 100000;
      o.env = {{"TMPDIR", tmpdir}};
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
}

// An empty output needs no question, and another program may write to it
// at any step of the run. Whatever it wrote before the new text took the
// name is kept and reported; what it wrote after lands on the new text.
// Never a mix, never its text lost with exit code 0.
TEST_P(OutputsAsUserTest, EmptyOutputWrittenDuringTheRunIsKept) {
  const std::string text = CrlfLines("a line of the input", 2000);
  const std::string converted = Without(text, '\r');
  struct Row {
    const char* point;
    int exit_code;
    std::string left;  // in the output after the run
  };
  const Row rows[] = {
      {"before-commit", 32, "theirs\n"},
      {"before-look", 32, "theirs\n"},
      {"after-look", 32, "theirs\n"},
      {"after-exchange", 0, converted + "theirs\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.point);
    Top top(text);
    std::string out_dir = top / "out";
    MakeDir(out_dir, runner(), 0755);
    std::string out = out_dir + "/o.txt";
    WriteAs(out, "", runner(), 0644);
    RunOptions o = As(top.path(), {"in.txt", "out/o.txt", "/cr"});
    o.stdin_from_devnull = true;
    o.env = {{"ZARNEL_TEST_PAUSE", row.point}};
    o.at_pause = [&](int) { EXPECT_TRUE(Append(out, "theirs\n")); };
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "the user cannot run the program here";
    EXPECT_EQ(r.pauses, 1);
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_EQ(ReadAll(out), row.left);
    if (row.exit_code == 32) {
      EXPECT_NE(r.err.find("zarnel: " + out + ": Changed by another program"),
                std::string::npos)
          << r.err;
    }
    EXPECT_EQ(Entries(out_dir), std::vector<std::string>{"o.txt"});
  }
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
