// A tree with other file systems mounted inside it: --recursive walks into
// them by default, --one-file-system keeps the walk on the file system of
// the directory named; a read-only one inside is reported and the walk
// goes on. Root mounts; root and nobody run.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

constexpr int kNobody = 65534;
const char kText[] = "a\r\nb\r\n";
const char kConverted[] = "a\nb\n";

class MountsTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  }
  void TearDown() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
      umount2(it->c_str(), MNT_DETACH);
  }
  int runner() const { return GetParam(); }
  // dir/name made (owned by the runner) with f.txt in it.
  std::string Dir(const std::string& dir, const std::string& name) {
    std::string d = dir + "/" + name;
    mkdir(d.c_str(), 0755);
    EXPECT_EQ(chown(d.c_str(), runner(), runner()), 0);
    File(d + "/f.txt");
    return d;
  }
  void File(const std::string& f) {
    std::ofstream(f, std::ios::binary | std::ios::trunc) << kText;
    EXPECT_EQ(chown(f.c_str(), runner(), runner()), 0);
  }
  bool Mount(const char* source, const std::string& at, const char* type,
             unsigned long flags, const char* data = nullptr) {
    if (mount(source, at.c_str(), type, flags, data) != 0) return false;
    mounted_.push_back(at);
    return true;
  }
  RunResult Run(const std::string& dir, std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = dir;
    o.stdin_from_devnull = true;
    o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
    if (runner() != 0) o.run_as_uid = o.run_as_gid = runner();
    return RunZarnel(o);
  }

 private:
  std::vector<std::string> mounted_;
};

TEST_P(MountsTest, OneFileSystemLeavesMountPointsOut) {
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string tree = Dir(top.path(), "tree");
  std::string outside = Dir(top.path(), "outside");
  std::string same = Dir(tree, "same");
  std::string ram = Dir(tree, "ram");
  std::string bound = Dir(tree, "bound");
  if (!Mount("zarnel-test", ram, "tmpfs", 0)) GTEST_SKIP() << "cannot mount";
  ASSERT_EQ(chown(ram.c_str(), runner(), runner()), 0);
  File(ram + "/f.txt");
  std::string deep = Dir(ram, "deep");
  // A bind mount of a directory outside the tree, on the same disk.
  ASSERT_TRUE(Mount(outside.c_str(), bound, nullptr, MS_BIND));
  for (bool one : {true, false}) {
    SCOPED_TRACE(one ? "--one-file-system" : "crossing");
    for (const std::string& f : {tree + "/f.txt", same + "/f.txt",
                                 ram + "/f.txt", deep + "/f.txt",
                                 outside + "/f.txt"})
      File(f);
    std::vector<std::string> args = {"--recursive", "/cr", "."};
    if (one) args.insert(args.begin() + 1, "--one-file-system");
    RunResult r = Run(tree, args);
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "nobody cannot run the program here";
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ReadAll(tree + "/f.txt"), kConverted);
    EXPECT_EQ(ReadAll(same + "/f.txt"), kConverted);
    // The bind mount is another mount of the same file system: only a
    // file system of its own is a boundary, as find -xdev tells it.
    const std::string other = one ? kText : kConverted;
    EXPECT_EQ(ReadAll(ram + "/f.txt"), other);
    EXPECT_EQ(ReadAll(deep + "/f.txt"), other);
    // Named itself, a mount point is the walk's own file system.
    if (one) {
      RunResult named = Run(tree, {"--recursive", "--one-file-system", "/cr",
                                   "ram"});
      EXPECT_EQ(named.exit_code, 0) << named.err;
      EXPECT_EQ(ReadAll(deep + "/f.txt"), kConverted);
    }
  }
  RunResult alone = Run(tree, {"--one-file-system", "/cr", "f.txt"});
  EXPECT_EQ(alone.exit_code, 1) << alone.err;
  EXPECT_NE(alone.err.find("--one-file-system goes with --recursive"),
            std::string::npos)
      << alone.err;
}

// A read-only file system inside the tree: its files are reported, each
// with the reason, and the walk goes on to the rest.
TEST_P(MountsTest, AReadOnlyFileSystemInsideTheTreeIsReportedAndPassed) {
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string tree = Dir(top.path(), "tree");
  std::string ro = Dir(tree, "a-ro");
  std::string after = Dir(tree, "z");
  if (!Mount(ro.c_str(), ro, nullptr, MS_BIND) ||
      !Mount(nullptr, ro, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY))
    GTEST_SKIP() << "cannot mount read-only";
  RunResult r = Run(tree, {"--recursive", "/cr", "."});
  if (r.exit_code == 127 || r.exit_code == 120)
    GTEST_SKIP() << "nobody cannot run the program here";
  EXPECT_NE(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("a-ro/f.txt: Read-only file system"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadAll(ro + "/f.txt"), kText);
  EXPECT_EQ(ReadAll(after + "/f.txt"), kConverted);
  EXPECT_EQ(ReadAll(tree + "/f.txt"), kConverted);
}

INSTANTIATE_TEST_SUITE_P(RootAndNobody, MountsTest,
                         testing::Values(0, kNobody),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 0 ? "root"
                                                           : "nobody");
                         });

}  // namespace
}  // namespace zarnel::e2e
