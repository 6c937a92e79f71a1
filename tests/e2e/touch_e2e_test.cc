// The real binary with --touch: a converted file gets the time of its
// conversion; a file left as it is keeps every time it had.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Files of 2001, so that a kept time and a new one cannot be mistaken.
void MakeOld(const std::string& path) {
  timespec old[2] = {{978307200, 0}, {978307200, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old, 0), 0) << path;
}

TEST(TouchE2eTest, AConvertedFileGetsTheTimeOfItsConversionAndNoOtherChanges) {
  for (const std::vector<std::string>& form : std::vector<std::vector<std::string>>{
           {"--in-place", "--jobs=1", "/cr", "a.txt", "plain.txt", "bin.dat"},
           {"--in-place", "--jobs=4", "/cr", "a.txt", "plain.txt", "bin.dat"},
           {"--recursive", "--jobs=4", "/cr", "."},
       }) {
    SCOPED_TRACE(form[0] + " " + form[1]);
    TempDir dir;
    std::string converted = dir.Write("a.txt", "one\r\ntwo\r\n");
    std::string plain = dir.Write("plain.txt", "nothing to strip\n");
    // A NUL past the first block: found only as the file is read.
    std::string binary_text(50000, 'x');
    binary_text += "\r\n";
    binary_text += std::string(1, '\0');
    std::string binary = dir.Write("bin.dat", binary_text);
    for (const std::string& p : {converted, plain, binary}) MakeOld(p);
    struct stat plain_before = StatOf(plain);
    struct stat binary_before = StatOf(binary);
    timespec start;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &start), 0);

    std::vector<std::string> args = form;
    args.insert(args.begin(), "--touch");
    RunResult r = RunZarnel(InDir(dir, args));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    EXPECT_EQ(dir.Read("a.txt"), "one\ntwo\n");
    // Whole seconds: the file system's clock may lag the process's a tick.
    EXPECT_GE(StatOf(converted).st_mtime, start.tv_sec);
    struct stat plain_after = StatOf(plain);
    EXPECT_TRUE(SameTime(plain_after.st_mtim, plain_before.st_mtim));
    EXPECT_TRUE(SameTime(plain_after.st_ctim, plain_before.st_ctim));
    EXPECT_EQ(plain_after.st_ino, plain_before.st_ino);
    struct stat binary_after = StatOf(binary);
    EXPECT_TRUE(SameTime(binary_after.st_mtim, binary_before.st_mtim));
    EXPECT_TRUE(SameTime(binary_after.st_ctim, binary_before.st_ctim));
    EXPECT_EQ(dir.Read("bin.dat"), binary_text);
  }
}

TEST(TouchE2eTest, WithoutItAConvertedFileKeepsItsTime) {
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    std::string converted = dir.Write("a.txt", "one\r\ntwo\r\n");
    MakeOld(converted);
    RunResult r =
        RunZarnel(InDir(dir, {"--in-place", jobs, "/cr", "a.txt"}));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "one\ntwo\n");
    EXPECT_EQ(StatOf(converted).st_mtime, 978307200);
  }
}

// The DOS form keeps each file's time, and --check writes nothing: either
// with --touch is a usage error naming both words, nothing changed.
TEST(TouchE2eTest, TheDosFormAndCheckRefuseIt) {
  TempDir dir;
  std::string converted = dir.Write("a.txt", "one\r\n");
  for (const std::vector<std::string>& c : std::vector<std::vector<std::string>>{
           {"--touch", "a.txt", "/cr"},
           {"--touch", "--check", "/cr", "a.txt"},
       }) {
    SCOPED_TRACE(c[1]);
    RunResult r = RunZarnel(InDir(dir, c));
    EXPECT_NE(r.exit_code, 0);
    std::string said = r.out + r.err;
    EXPECT_NE(said.find("--touch"), std::string::npos) << said;
    EXPECT_NE(said.find(c[1] == "--check" ? "--check" : "--in-place"),
              std::string::npos)
        << said;
    EXPECT_EQ(dir.Read("a.txt"), "one\r\n");
  }
}

}  // namespace
}  // namespace zarnel::e2e
