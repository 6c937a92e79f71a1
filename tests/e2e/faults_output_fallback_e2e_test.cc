// Yes over an existing output that cannot be replaced by an exchange (a
// directory the runner may not write, a file of two names): the new text
// waits whole in a file of the run's own wherever one can be made, and the
// output is overwritten only once its room is had. Whatever TMPDIR is, a
// disk without room keeps the old output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;
constexpr int kOther = 65533;

std::string CrlfLines(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "a line of the input " + std::to_string(i) + "\r\n";
  return text;
}

void Own(const std::string& path, int uid, int mode) {
  EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void WriteAs(const std::string& path, const std::string& text, int uid,
             int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  Own(path, uid, mode);
}

class OutputFallbackTest : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
  }
  int runner() const { return GetParam(); }

  // In dir (made here): in.txt with text, and out/o.txt holding old, made
  // so that it cannot be exchanged: for nobody a directory of another
  // user's, for root a second name of the file beside it.
  std::string Prepare(const std::string& dir, const std::string& text,
                      const std::string& old) {
    chmod(dir.c_str(), 0755);
    WriteAs(dir + "/in.txt", text, runner(), 0644);
    std::string out_dir = dir + "/out";
    fs::create_directory(out_dir);
    Own(out_dir, runner() == 0 ? 0 : kOther, 0755);
    std::string out = out_dir + "/o.txt";
    WriteAs(out, old, runner(), 0666);
    if (runner() == 0) {
      EXPECT_EQ(link(out.c_str(), (dir + "/o.lnk").c_str()), 0);
    }
    return out;
  }

  RunOptions Asking(const std::string& dir) const {
    RunOptions o;
    o.cwd = dir;
    o.args = {"in.txt", "out/o.txt", "/cr"};
    o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
    if (runner() != 0) o.run_as_uid = o.run_as_gid = runner();
    o.terminal = o.stdin_terminal = o.stdout_terminal = true;
    o.answers = {{"already exists, overwrite ? ", "y\r"}};
    return o;
  }
};

// A TMPDIR the runner may not write: the new text waits elsewhere, and a
// file-size limit below its length (a disk without room) keeps the old
// output whole.
TEST_P(OutputFallbackTest, AnUnwritableTmpdirNeverCostsTheOldOutput) {
  const std::string old = "old output\r\n";
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string tmp = top.path() + "/private";
  fs::create_directory(tmp);
  Own(tmp, kOther, 0700);
  std::string dir = top.path() + "/d";
  fs::create_directory(dir);
  std::string out = Prepare(dir, CrlfLines(20000), old);
  RunOptions o = Asking(dir);
  o.env.push_back({"TMPDIR", tmp});
  o.rlimit_fsize = 100000;
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out) << r.screen;
  if (r.exit_code == 127 || r.exit_code == 120)
    GTEST_SKIP() << "the user cannot run the program here";
  EXPECT_EQ(r.exit_code, 101) << r.screen;
  EXPECT_EQ(ReadAll(out), old);
  // With room, the same TMPDIR converts it.
  o.rlimit_fsize = -1;
  r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(ReadAll(out).size(), CrlfLines(20000).size() - 20000);
}

// The output's own disk fills during the final copy (a small RAM disk):
// its room is reserved before a byte of it is overwritten, so the copy is
// refused with the disk-full error and the old output stays whole.
TEST_P(OutputFallbackTest, ADiskFullAtTheFinalCopyKeepsTheOldOutput) {
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string dir = top.path() + "/small";
  fs::create_directory(dir);
  if (mount("zarnel-test", dir.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "cannot mount a small RAM disk here";
  const std::string old = CrlfLines(100);
  std::string out = Prepare(dir, "", old);
  // The input from elsewhere: only the output lies on the small disk.
  std::string src = top.path() + "/src";
  fs::create_directory(src);
  chmod(src.c_str(), 0755);
  WriteAs(src + "/in.txt", CrlfLines(15000), runner(), 0644);
  RunOptions o = Asking(dir);
  o.env = {{"ZARNEL_DRIVES", "C=" + dir + ",D=" + src},
           {"TMPDIR", "/var/tmp"}};
  o.args = {"D:\\in.txt", "out/o.txt", "/cr"};
  RunResult r = RunZarnel(o);
  std::string now = ReadAll(out);
  umount2(dir.c_str(), MNT_DETACH);
  ASSERT_FALSE(r.timed_out) << r.screen;
  if (r.exit_code == 127 || r.exit_code == 120)
    GTEST_SKIP() << "the user cannot run the program here";
  EXPECT_EQ(r.exit_code, 101) << r.screen;
  EXPECT_EQ(now.size(), old.size());
  EXPECT_TRUE(now == old);
}

INSTANTIATE_TEST_SUITE_P(RootAndNobody, OutputFallbackTest,
                         testing::Values(0, kNobody),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param == 0 ? "root"
                                                           : "nobody");
                         });

}  // namespace
}  // namespace zarnel::e2e
