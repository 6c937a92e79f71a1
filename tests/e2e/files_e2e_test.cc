// The real binary on real files, as a new user tries it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// Follows symbolic links, and the result of the call is not checked: a path that cannot be looked
// up gives back the zeroed struct.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// Sets access and modification time to the same instant, down to the nanosecond.
void SetMtime(const std::string& path, time_t sec, long nsec) {
  struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Directory iteration has no fixed order, so the names are sorted by byte value to compare with a
// literal list. Hidden files and subdirectories are listed too, which makes a stray temporary file
// show up; nothing below the top level is.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The arguments can be relative because the run starts in dir. No answers are set here: a test
// that expects a question adds its own.
RunOptions InTerminal(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.terminal = o.stdin_terminal = o.stdout_terminal = true;
  o.cwd = dir.path();
  o.args = std::move(args);
  return o;
}

TEST(FilesE2eTest, InPlaceKeepsNameModeOwnerAndTime) {
  TempDir dir;
  std::string p = dir.Write("notes.txt", "one\r\ntwo\r\n", 0600);
  // A past time with an odd nanosecond part: a result stamped with the current time fails the
  // check on seconds, and one copied only to the microsecond would come back as 123456000.
  SetMtime(p, 1700000000, 123456789);
  struct stat before = StatOf(p);
  RunResult r = RunZarnel(InTerminal(dir, {"notes.txt", "/cr"}));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(dir.Read("notes.txt"), "one\ntwo\n");
  struct stat after = StatOf(p);
  // The mask drops the file type bits but keeps setuid, setgid and sticky, so a gained special bit
  // would fail too.
  EXPECT_EQ(after.st_mode & 07777, 0600);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"notes.txt"});
  // The count is of the input: "one\r\n" and "two\r\n" are 5 bytes each, while the converted file
  // has 8.
  EXPECT_NE(r.screen.find("10 bytes converted"), std::string::npos);
  EXPECT_TRUE(r.termios_same);
}

TEST(FilesE2eTest, SpacedAndMixedCaseNamesKeepTheirSpelling) {
  TempDir dir;
  dir.Write("My Report.txt", "a\r\n", 0640);
  dir.Write("ReadMe.Markdown", "b\r\n", 0644);
  RunResult r = RunZarnel(InTerminal(dir, {"My Report.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  r = RunZarnel(InTerminal(dir, {"ReadMe.Markdown", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(dir.Read("My Report.txt"), "a\n");
  EXPECT_EQ(dir.Read("ReadMe.Markdown"), "b\n");
  EXPECT_EQ(StatOf(dir.path() + "/My Report.txt").st_mode & 07777, 0640);
  // The full listing also catches a result saved under a respelled name beside the original.
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{"My Report.txt", "ReadMe.Markdown"}));
}

TEST(FilesE2eTest, SameFileUnderAnotherNameIsInPlace) {
  TempDir dir;
  dir.Write("a.txt", "x\r\n");
  RunResult r = RunZarnel(InTerminal(dir, {"a.txt", "./a.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(dir.Read("a.txt"), "x\n");
  // Neither the question nor the arrow may appear, since both names lead to one file and there is
  // no separate output.
  EXPECT_EQ(r.screen.find("overwrite"), std::string::npos);
  EXPECT_EQ(r.screen.find("-->"), std::string::npos);
}

// Run by root beside another user's files: a new output is root's own, an
// output written over keeps its owner and mode, and only an in-place
// result keeps the input's owner.
TEST(FilesE2eTest, OwnersOfNewOverwrittenAndInPlaceResults) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files of others";
  constexpr int kNobody = 65534;
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/alice");
  std::filesystem::create_directory(dir.path() + "/rootdir");
  std::string input = dir.Write("alice/script.sh", "echo\r\n", 0755);
  ASSERT_EQ(chown(input.c_str(), kNobody, kNobody), 0);
  dir.Write("rootdir/kept.sh", "old", 0640);
  // The in-place case must stay last: it strips the CR from the input the other two share. The
  // modes differ on purpose, 0755 on the input and 0640 on kept.sh, so the result shows which file
  // its mode came from.
  struct Case {
    std::vector<std::string> args;
    std::string result;
    uid_t uid;
    mode_t mode;
  } cases[] = {
      {{"alice/script.sh", "rootdir/new.sh", "/cr"}, "rootdir/new.sh", 0, 0755},
      {{"alice/script.sh", "rootdir/kept.sh", "/cr"},
       "rootdir/kept.sh",
       0,
       0640},
      {{"alice/script.sh", "/cr"}, "alice/script.sh", kNobody, 0755},
  };
  for (const Case& c : cases) {
    RunOptions o = InTerminal(dir, c.args);
    // Set for each case, though only kept.sh is an existing output apart from the input.
    o.answers = {{"overwrite ? ", "y\r"}};
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    EXPECT_EQ(dir.Read(c.result), "echo\n") << c.result;
    struct stat st = StatOf(dir.path() + "/" + c.result);
    EXPECT_EQ(st.st_uid, c.uid) << c.result;
    // The expected uid serves as the gid as well, because the input was given the same number for
    // both and root's files are expected to have 0 for both.
    EXPECT_EQ(st.st_gid, c.uid) << c.result;
    EXPECT_EQ(st.st_mode & 07777, c.mode) << c.result;
  }
}

// An output that is a hard link to the input is the input: converted in
// place without a question, never emptied before it is read. The output
// named, a name the run reaches, is then a name of the converted file.
TEST(FilesE2eTest, HardLinkToTheInputIsTheInput) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() + "/out");
  dir.Write("a.txt", "x\r\n");
  // Unlike "./a.txt", this second name cannot be recognised by tidying the path; only the file's
  // identity tells that both are one.
  ASSERT_EQ(link((dir.path() + "/a.txt").c_str(),
                 (dir.path() + "/out/b.txt").c_str()),
            0);
  RunResult r = RunZarnel(InTerminal(dir, {"a.txt", "out/b.txt", "/cr"}));
  ASSERT_FALSE(r.timed_out) << r.screen;
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(r.screen.find("overwrite"), std::string::npos) << r.screen;
  EXPECT_EQ(r.screen.find("-->"), std::string::npos) << r.screen;
  EXPECT_EQ(dir.Read("a.txt"), "x\n");
  // If the new text had merely been renamed over a.txt, this name would still lead to the old file
  // and read "x\r\n".
  EXPECT_EQ(dir.Read("out/b.txt"), "x\n");
}

TEST(FilesE2eTest, OverwriteQuestionInTheTerminal) {
  TempDir dir;
  dir.Write("a.txt", "new\r\n");
  dir.Write("b.txt", "bee\r\n");
  std::filesystem::create_directory(dir.path() + "/out");
  dir.Write("out/a.txt", "keep");

  // Enter first does nothing; "n" then Enter skips the file.
  RunOptions o = InTerminal(dir, {"*.txt", "out", "/cr"});
  o.answers = {{"already exists, overwrite ? ", "\r"}, {"", "n\r"}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out) << r.screen;
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(dir.Read("out/a.txt"), "keep");
  // A No skips just the file asked about: the next one is still converted, and the run ends with
  // 0.
  EXPECT_EQ(dir.Read("out/b.txt"), "bee\n");
  EXPECT_NE(r.screen.find("No"), std::string::npos);

  // "y" then Enter overwrites; so does "j".
  for (const char* yes : {"y\r", "j\r"}) {
    // Put back for each round, since the first yes leaves "new\n" there and the second would prove
    // nothing.
    dir.Write("out/a.txt", "keep");
    // Two questions now: out/b.txt exists as well, made by the run above. The second answer is for
    // it, so the key under test decides out/a.txt alone.
    o.answers = {{"overwrite ? ", yes}, {"overwrite ? ", "y\r"}};
    r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(dir.Read("out/a.txt"), "new\n") << yes;
    EXPECT_NE(r.screen.find("Yes"), std::string::npos);
  }
  EXPECT_TRUE(r.termios_same);
}

TEST(FilesE2eTest, QuestionWithoutTerminalMeansNo) {
  TempDir dir;
  dir.Write("a.txt", "new\r\n");
  std::filesystem::create_directory(dir.path() + "/out");
  dir.Write("out/a.txt", "keep");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"a.txt", "out", "/cr"};
  o.stdin_from_devnull = true;
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  // A question nobody could answer is told apart from a typed "n" by the exit code: 96 here, 0 in
  // the terminal test.
  EXPECT_EQ(r.exit_code, 96);
  EXPECT_EQ(dir.Read("out/a.txt"), "keep");
  EXPECT_NE(r.err.find("already exists, overwrite ?"), std::string::npos);
}

TEST(FilesE2eTest, ScriptWithoutTerminalConvertsTheNamedFile) {
  // No terminal and an empty standard input: files, not the filter.
  TempDir dir;
  dir.Write("a.txt", "q\r\n");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"a.txt", "/cr"};
  o.stdin_from_devnull = true;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("a.txt"), "q\n");
  // The report shows the name in capitals, while the file on disk is still found as a.txt.
  EXPECT_NE(r.err.find("A.TXT"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarnel::e2e
