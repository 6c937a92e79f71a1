// A --jobs run stopped by a signal gives the files its workers converted
// ahead of their turn their old text back; what another program did to
// them meanwhile (a chmod, chown, ACL or attribute) goes back with it.
// The run is stopped once files were converted ahead (a test pause), they
// are all changed, the signal is sent, the run goes on.

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <tuple>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr int kNobody = 65534;
constexpr int kFiles = 400;

const char kText[] = "one\r\ntwo\r\n";
const char kConverted[] = "one\ntwo\n";

std::string Name(int i) { return "f" + std::to_string(1000 + i) + ".txt"; }

// The process stopped with its working directory dir: the run.
pid_t StoppedIn(const std::string& dir) {
  DIR* proc = opendir("/proc");
  pid_t found = -1;
  while (struct dirent* e = proc ? readdir(proc) : nullptr) {
    pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string base = std::string("/proc/") + e->d_name;
    char cwd[4096];
    ssize_t n = readlink((base + "/cwd").c_str(), cwd, sizeof cwd - 1);
    if (n <= 0 || std::string(cwd, size_t(n)) != dir) continue;
    std::string stat = ReadAll(base + "/stat");
    size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.compare(close + 2, 1, "T") == 0)
      found = pid;
  }
  if (proc) closedir(proc);
  return found;
}

// The runner, and the moment of the stop: once a worker's file is whole
// and exchanged ahead (the main thread has taken few of them back by
// then), or while a worker gives the old file's attributes to the new one
// it just exchanged, so that the change by name lands on the new file in
// the middle of that.
class StoppedJobsTest
    : public testing::TestWithParam<std::tuple<int, const char*>> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a neighbour";
  }
  int runner() const { return std::get<0>(GetParam()); }
  const char* pause() const { return std::get<1>(GetParam()); }
};

TEST_P(StoppedJobsTest, AStoppedRunRevertsNoChangeOfAnotherProgram) {
  struct Harm {
    const char* what;
    std::function<void(const std::string&)> make;
    std::function<bool(const std::string&)> holds;
    bool root_only;
  };
  auto mode_of = [](const std::string& f) {
    struct stat st {};
    stat(f.c_str(), &st);
    return st;
  };
  const Harm harms[] = {
      {"chmod 600", [](const std::string& f) { chmod(f.c_str(), 0600); },
       [&](const std::string& f) { return (mode_of(f).st_mode & 0777) == 0600; },
       false},
      {"chown",
       [](const std::string& f) {
         if (chown(f.c_str(), 1, 1) != 0) std::abort();
       },
       [&](const std::string& f) { return mode_of(f).st_uid == 1u; }, true},
      {"setfattr",
       [](const std::string& f) {
         setxattr(f.c_str(), "user.note", "kept", 4, 0);
       },
       [](const std::string& f) {
         char v[16];
         return getxattr(f.c_str(), "user.note", v, sizeof v) == 4;
       },
       false},
      {"setfacl",
       [](const std::string& f) {
         // As setfacl -m u:nobody:--- does, by hand: one named entry.
         const unsigned char acl[] = {
             2, 0, 0, 0,                       // version
             1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,  // user:: rw-
             2, 0, 0, 0, 0xfe, 0xff, 0, 0,     // user:nobody: ---
             4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // group:: r--
             0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,  // mask:: r--
             0x20, 0, 4, 0, 0xff, 0xff, 0xff, 0xff};  // other:: r--
         setxattr(f.c_str(), "system.posix_acl_access", acl, sizeof acl, 0);
       },
       [](const std::string& f) {
         return getxattr(f.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
       },
       false},
  };
  for (const char* parent : {"/dev/shm", "/var/tmp"}) {
    for (const Harm& h : harms) {
      if (h.root_only && runner() != 0) continue;
      SCOPED_TRACE(std::string(parent) + ", " + h.what);
      TempDir top(parent);
      chmod(top.path().c_str(), 0755);
      std::string dir = top.path() + "/d";
      mkdir(dir.c_str(), 0755);
      ASSERT_EQ(chown(dir.c_str(), runner(), runner()), 0);
      for (int i = 0; i < kFiles; ++i) {
        std::string f = top.Write("d/" + Name(i), kText, 0644);
        ASSERT_EQ(chown(f.c_str(), runner(), runner()), 0);
      }
      RunOptions o;
      o.args = {"--in-place", "--jobs=4", "/cr"};
      for (int i = 0; i < kFiles; ++i) o.args.push_back(Name(i));
      o.cwd = dir;
      o.stdin_from_devnull = true;
      if (runner() != 0) o.run_as_uid = o.run_as_gid = runner();
      o.env = {{"ZARNEL_DRIVES", "C=" + dir}, {"ZARNEL_TEST_PAUSE", pause()}};
      bool harmed = false;
      o.at_pause = [&](int) {
        if (harmed) return;
        harmed = true;
        for (int i = 0; i < kFiles; ++i) h.make(dir + "/" + Name(i));
        // Pending while it is stopped, taken as it goes on.
        pid_t pid = StoppedIn(dir);
        ASSERT_GT(pid, 0);
        kill(pid, SIGTERM);
      };
      RunResult r = RunZarnel(o);
      if (r.exit_code == 127 || r.exit_code == 120)
        GTEST_SKIP() << "nobody cannot run the program here";
      ASSERT_TRUE(harmed) << r.err;
      int converted = 0, reverted = 0, kept = 0;
      for (int i = 0; i < kFiles; ++i) {
        std::string f = dir + "/" + Name(i);
        std::string text = ReadAll(f);
        EXPECT_TRUE(text == kText || text == kConverted) << f << ": " << text;
        converted += text == kConverted;
        if (h.holds(f)) {
          ++kept;
        } else {
          ++reverted;
          ADD_FAILURE() << f << " reverted, its text "
                        << (text == kConverted ? "converted" : "the old");
        }
      }
      EXPECT_EQ(reverted, 0) << converted << " converted";
      EXPECT_EQ(kept, kFiles);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RootAndNobody, StoppedJobsTest,
    testing::Combine(testing::Values(0, kNobody),
                     testing::Values("after-recheck#40", "before-carry#40")),
    [](const testing::TestParamInfo<std::tuple<int, const char*>>& i) {
      return std::string(std::get<0>(i.param) == 0 ? "root" : "nobody") +
             (std::string(std::get<1>(i.param)) == "before-carry#40"
                  ? "_InTheCarry"
                  : "_Exchanged");
    });

}  // namespace
}  // namespace zarnel::e2e
