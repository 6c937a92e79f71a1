// One file, however many names reach it in a run: named twice, through a
// link, in a directory named beside it. It is converted once, on the disk
// and on a RAM disk, with one worker or several.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

RunOptions In(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  return o;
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
        RunResult r = RunZarnel(In(dir, args));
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
      RunResult r = RunZarnel(In(dir, {jobs, "d", "/cr"}));
      std::string what = parent + " " + jobs + "\n" + r.err;
      ASSERT_FALSE(r.timed_out) << what;
      EXPECT_EQ(r.exit_code, 0) << what;
      EXPECT_EQ(Count(r.err, " is the same file as C:\\D\\"), 1u) << what;
      for (int i = 0; i < 20; ++i)
        EXPECT_EQ(dir.Read("d/f" + std::to_string(i) + ".txt"), "f\n") << what;
    }
  }
}

}  // namespace
}  // namespace zarnel::e2e
