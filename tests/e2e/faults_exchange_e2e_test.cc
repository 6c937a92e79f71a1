// What another program does to a file while its converted text waits to
// take its place (on a disk the replacements of a batch wait for one
// flush): the run is stopped right then, the change made, the run let go.
// The exchange takes the file as it is at that moment, or refuses it;
// nothing the other program did is undone.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr int kNobody = 65534;

// Runs the program in dir with args, stopped at the named point (as
// ZARNEL_TEST_PAUSE names it), where harm is done; then it goes on.
RunResult RunStoppedAt(const std::string& dir,
                       const std::vector<std::string>& args, const char* point,
                       const std::function<void()>& harm) {
  RunOptions o;
  o.args = args;
  o.cwd = dir;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir}, {"ZARNEL_TEST_PAUSE", point}};
  o.stdin_from_devnull = true;
  o.at_pause = [&](int) { harm(); };
  RunResult r = RunZarnel(o);
  EXPECT_FALSE(r.timed_out);
  return r;
}

TEST(ExchangeE2eTest, TheFileIsTakenAsItIsAtTheExchange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::string big = std::string(20000, 'z') + "\r\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& a)> harm;
    int exit_code;
    std::string text;  // a.txt's after the run
    mode_t mode;
    uid_t uid;
  };
  const Case cases[] = {
      {"made private", [](const std::string& a) { chmod(a.c_str(), 0600); },
       0, "a\nb\n", 0600, 0},
      {"given away",
       [](const std::string& a) {
         ASSERT_EQ(chown(a.c_str(), kNobody, kNobody), 0);
       },
       0, "a\nb\n", 0644, kNobody},
      {"made read-only", [](const std::string& a) { chmod(a.c_str(), 0444); },
       5, "a\r\nb\r\n", 0444, 0},
      // The same size, and the time put back as an editor's undo might.
      {"rewritten, its time put back",
       [](const std::string& a) {
         struct stat st;
         ASSERT_EQ(stat(a.c_str(), &st), 0);
         int fd = open(a.c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(pwrite(fd, "x\r\ny\r\n", 6, 0), 6);
         close(fd);
         struct timespec times[2] = {st.st_atim, st.st_mtim};
         ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);
       },
       32, "x\r\ny\r\n", 0644, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top("/var/tmp");
    std::string dir = top.path() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    std::string a = dir + "/a.txt";
    top.Write("d/a.txt", "a\r\nb\r\n", 0644);
    top.Write("d/z.txt", big, 0644);
    // Over a.txt, then z.txt, one at a time: both wait for the batch's
    // flush, and a.txt is looked at last right after it.
    RunResult r = RunStoppedAt(
        dir, {"--in-place", "--jobs=1", "a.txt", "z.txt", "/cr"},
        "before-look#1", [&] { c.harm(a); });
    std::string log = r.out + r.err;
    ASSERT_EQ(r.pauses, 1) << log;
    EXPECT_EQ(r.exit_code, c.exit_code) << log;
    EXPECT_EQ(ReadAll(a), c.text);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    if (c.exit_code == 32) {
      EXPECT_NE(log.find("Changed by another program"), std::string::npos)
          << log;
    }
    // The big file is converted whatever became of the other.
    EXPECT_EQ(ReadAll(dir + "/z.txt").size(),
              big.size() - size_t(std::count(big.begin(), big.end(), '\r')));
    // Nothing is left beside them.
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (struct dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "z.txt"}));
  }
}

// On a file system whose times are whole seconds (ext4 with 128-byte
// inodes, loop-mounted), a rewrite of the same size within the second
// leaves every time as it was: the file is settled at once, and the text
// under the name is compared with what was read.
TEST(ExchangeE2eTest, OnWholeSecondTimesARewriteIsSeenByItsText) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir top("/var/tmp");
  std::string image = top.path() + "/coarse.img";
  std::string mnt = top.path() + "/mnt";
  ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
  std::string make = "truncate -s 96M " + image + " && mkfs.ext4 -q -F -I 128 " +
                     image + " >/dev/null 2>&1 && mount -o loop " + image +
                     " " + mnt + " 2>/dev/null";
  if (std::system(make.c_str()) != 0)
    GTEST_SKIP() << "cannot make and mount a small ext4 here";
  std::string text;
  for (int i = 0; i < 300000; ++i) text += "a line of the text to convert\r\n";
  std::string dir = mnt + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  std::string a = dir + "/a.txt";
  std::string rewrite = text;
  rewrite[0] = 'X';
  bool same_second = false;
  RunResult s;
  for (int tries = 0; tries < 5 && !same_second; ++tries) {
    ASSERT_EQ(std::system(("rm -f " + dir + "/*").c_str()), 0);
    {
      int fd = open(a.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
      close(fd);
    }
    struct stat before;
    ASSERT_EQ(stat(a.c_str(), &before), 0);
    ASSERT_EQ(before.st_mtim.tv_nsec, 0) << "times finer than seconds";
    // Settled at once: its last look comes right after its own flush.
    s = RunStoppedAt(dir, {"a.txt", "/cr"}, "before-look", [&] {
      int fd = open(a.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, rewrite.data(), 1, 0), 1);
      close(fd);
      struct stat after;
      ASSERT_EQ(stat(a.c_str(), &after), 0);
      same_second = after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                    after.st_ctim.tv_sec == before.st_ctim.tv_sec;
    });
    if (s.pauses != 1) same_second = false;
  }
  std::string now = ReadAll(a);
  EXPECT_EQ(std::system(("umount " + mnt).c_str()), 0);
  if (!same_second) GTEST_SKIP() << "the second always turned meanwhile";
  EXPECT_EQ(s.exit_code, 32) << s.out << s.err;
  EXPECT_TRUE(now == rewrite) << now.size() << " bytes";
}

// As nobody, beside a file of nobody's whose group nobody is not in: the
// new file could not be given that group, so the replacement is refused
// with its reason instead of changing the group.
TEST(ExchangeE2eTest, AGroupTheRunnerCannotGiveRefusesTheReplacement) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string dir = top.path() + "/d";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  chmod(dir.c_str(), 0777);
  std::string a = top.Write("d/a.txt", "a\r\nb\r\n", 0664);
  ASSERT_EQ(chown(a.c_str(), kNobody, 0), 0);
  RunOptions o;
  o.args = {"a.txt", "/cr"};
  o.cwd = dir;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
  o.stdin_from_devnull = true;
  o.run_as_uid = kNobody;
  o.run_as_gid = kNobody;
  RunResult r = RunZarnel(o);
  if (r.exit_code == 127 || r.exit_code == 120)
    GTEST_SKIP() << "nobody cannot run the program here";
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  EXPECT_NE(r.err.find(a + ": Operation not permitted"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadAll(a), "a\r\nb\r\n");
  struct stat st;
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, uid_t(kNobody));
  EXPECT_EQ(st.st_gid, gid_t(0));
}

// Every extended attribute of path, by name, ACLs included.
std::map<std::string, std::string> Attributes(const std::string& path) {
  std::map<std::string, std::string> out;
  char names[4096];
  ssize_t n = listxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < n; at += ssize_t(std::strlen(names + at)) + 1) {
    char value[4096];
    ssize_t v = getxattr(path.c_str(), names + at, value, sizeof value);
    out[names + at] = v >= 0 ? std::string(value, size_t(v)) : "?";
  }
  return out;
}

// In place keeps the ACL and every other attribute it can see, and the
// mode with them: nobody gains or loses a right by the conversion.
TEST(ExchangeE2eTest, AclsAndAttributesAreKept) {
  if (std::system("command -v setfacl >/dev/null && command -v setfattr "
                  ">/dev/null") != 0)
    GTEST_SKIP() << "needs setfacl and setfattr (packages acl, attr)";
  struct Case {
    const char* what;
    mode_t mode;
    std::string setup;  // run in the directory, on a.txt
    bool in_default_acl_dir;
  };
  const Case cases[] = {
      {"an entry that shuts nobody out", 0644, "setfacl -m u:nobody:--- a.txt",
       false},
      {"an entry that lets nobody write", 0600, "setfacl -m u:nobody:rw- a.txt",
       false},
      {"a user attribute", 0644, "setfattr -n user.note -v kept a.txt", false},
      {"a directory's default ACL", 0644, "true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir top("/var/tmp");
    std::string dir = top.path() + "/d";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (c.in_default_acl_dir) {
      ASSERT_EQ(std::system(("setfacl -d -m u:nobody:r-- " + dir).c_str()), 0);
    }
    std::string a = top.Write("d/a.txt", "a\r\nb\r\n", int(c.mode));
    if (std::system(("cd " + dir + " && " + c.setup + " 2>/dev/null").c_str()) !=
        0)
      GTEST_SKIP() << "this file system keeps no such attribute";
    std::map<std::string, std::string> before = Attributes(a);
    if (c.in_default_acl_dir) {
      // Made in it, the file took the directory's ACL.
      ASSERT_EQ(before.count("system.posix_acl_access"), 1u);
    }
    struct stat was;
    ASSERT_EQ(stat(a.c_str(), &was), 0);
    RunOptions o;
    o.args = {"a.txt", "/cr"};
    o.cwd = dir;
    o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadAll(a), "a\nb\n");
    EXPECT_EQ(Attributes(a), before);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, was.st_mode & 07777);
  }
}

}  // namespace
}  // namespace zarnel::e2e
