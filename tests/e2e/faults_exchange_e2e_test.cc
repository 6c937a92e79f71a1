// What another program does to a file while its converted text waits to
// take its place (on a disk the replacements of a batch wait for one
// flush): the run is stopped right then, the change made, the run let go.
// The exchange takes the file as it is at that moment, or refuses it;
// nothing the other program did is undone.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr int kNobody = 65534;

// The run's own held-back file: a ten-digit name with .$$$.
bool HasSetAside(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  static const std::regex kAside("[0-9]{10}\\.\\$\\$\\$");
  while (struct dirent* e = readdir(d))
    found = found || std::regex_match(e->d_name, kAside);
  closedir(d);
  return found;
}

struct Stopped {
  int exit_code = -1;
  bool met = false;  // the run was stopped while a.txt's text waited
  std::string log;
};

// Any temporary file of the run.
bool HasTemporaryFile(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    size_t n = std::strlen(e->d_name);
    found = found || (n > 4 && std::strcmp(e->d_name + n - 4, ".$$$") == 0);
  }
  closedir(d);
  return found;
}

// Runs the program in dir with args; once seen(dir) holds, the run is
// stopped, harm is done, and the run goes on.
Stopped RunStoppedWhen(const std::string& dir,
                       const std::vector<std::string>& args,
                       const std::function<bool(const std::string&)>& seen,
                       const std::function<void()>& harm) {
  Stopped s;
  std::string log = dir + "/../run.log";
  const std::string& program = ProgramFor(0);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || out < 0 || chdir(dir.c_str()) != 0) _exit(125);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    setenv("ZARNEL_DRIVES", ("C=" + dir).c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& word : args) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  for (;;) {
    if (seen(dir)) {
      kill(pid, SIGSTOP);
      s.met = true;
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      s.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      s.log = ReadAll(log);
      return s;
    }
  }
  // Stopped for sure before the harm.
  int status = 0;
  waitpid(pid, &status, WUNTRACED);
  harm();
  kill(pid, SIGCONT);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  s.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.log = ReadAll(log);
  return s;
}

// Over a.txt, then the big z.txt, one at a time: stopped once a.txt's
// converted text waits under its set-aside name.
Stopped RunStoppedAtTheWait(const std::string& dir,
                            const std::function<void()>& harm) {
  return RunStoppedWhen(dir, {"--in-place", "--jobs=1", "a.txt", "z.txt", "/cr"},
                        HasSetAside, harm);
}

// Over a.txt alone: stopped while it is converted.
Stopped RunStoppedAtTheTemporaryFile(const std::string& dir,
                                     const std::function<void()>& harm) {
  return RunStoppedWhen(dir, {"a.txt", "/cr"}, HasTemporaryFile, harm);
}

std::string Big() {
  std::string line = "a longer line of the text that keeps the run busy\r\n";
  std::string text;
  for (int i = 0; i < 800000; ++i) text += line;
  return text;
}

TEST(ExchangeE2eTest, TheFileIsTakenAsItIsAtTheExchange) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const std::string big = Big();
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
    // A busy machine may not let the watcher see the wait in time: again,
    // from the start, a few times.
    Stopped s;
    for (int tries = 0; tries < 5 && !s.met; ++tries) {
      top.Write("d/a.txt", "a\r\nb\r\n", 0644);
      top.Write("d/z.txt", big, 0644);
      s = RunStoppedAtTheWait(dir, [&] { c.harm(a); });
    }
    ASSERT_TRUE(s.met) << "the run never waited: " << s.log;
    EXPECT_EQ(s.exit_code, c.exit_code) << s.log;
    EXPECT_EQ(ReadAll(a), c.text);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.uid);
    if (c.exit_code == 32)
      EXPECT_NE(s.log.find("Changed by another program"), std::string::npos)
          << s.log;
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
  Stopped s;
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
    s = RunStoppedAtTheTemporaryFile(dir, [&] {
      int fd = open(a.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(pwrite(fd, rewrite.data(), 1, 0), 1);
      close(fd);
      struct stat after;
      ASSERT_EQ(stat(a.c_str(), &after), 0);
      same_second = after.st_mtim.tv_sec == before.st_mtim.tv_sec &&
                    after.st_ctim.tv_sec == before.st_ctim.tv_sec;
    });
    if (!s.met) same_second = false;
  }
  std::string now = ReadAll(a);
  std::system(("umount " + mnt).c_str());
  if (!same_second) GTEST_SKIP() << "the second always turned meanwhile";
  EXPECT_EQ(s.exit_code, 32) << s.log;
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
