// New outputs and files of several names, as ordinary Unix habits meet
// them: a new output follows the umask or the directory's default ACL as
// any new file does, and a file met again under another name of it in one
// batch is converted once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

RunOptions Script(const TempDir& dir, std::vector<std::string> args,
                  mode_t umask_bits) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  o.before_exec = [umask_bits] { umask(umask_bits); };
  return o;
}

// A default ACL of the three base entries only (owner, group, others), in
// the system's own form: new files there take these bits instead of the
// umask's.
bool SetDefaultAcl(const std::string& dir, uint16_t user, uint16_t group,
                   uint16_t other) {
  struct Entry {
    uint16_t tag, perm;
    uint32_t id;
  };
  struct {
    uint32_t version = 2;
    Entry entries[3];
  } acl;
  acl.entries[0] = {0x01, user, 0xFFFFFFFF};   // the owner
  acl.entries[1] = {0x04, group, 0xFFFFFFFF};  // the group
  acl.entries[2] = {0x20, other, 0xFFFFFFFF};  // the others
  return setxattr(dir.c_str(), "system.posix_acl_default", &acl, sizeof acl,
                  0) == 0;
}

TEST(OutputsE2eTest, NewOutputFollowsTheUmaskAndInPlaceKeepsTheMode) {
  struct Case {
    mode_t input;
    mode_t umask_bits;
    bool in_place;
    mode_t result;
  };
  for (const Case& c : std::vector<Case>{{0666, 077, false, 0600},
                                         {0755, 027, false, 0750},
                                         {0644, 0, false, 0644},
                                         {0600, 0, false, 0600},
                                         {0666, 077, true, 0666},
                                         {0751, 077, true, 0751}}) {
    SCOPED_TRACE(testing::Message() << std::oct << "input " << c.input
                                    << " umask " << c.umask_bits
                                    << (c.in_place ? " in place" : ""));
    TempDir dir;
    dir.Write("in.txt", "a\r\nb\r\n", c.input);
    std::vector<std::string> args = {"in.txt", "/cr"};
    if (!c.in_place) args.insert(args.begin() + 1, "out.txt");
    RunResult r = RunZarnel(Script(dir, args, c.umask_bits));
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string result = c.in_place ? "in.txt" : "out.txt";
    EXPECT_EQ(dir.Read(result), "a\nb\n");
    EXPECT_EQ(ModeOf(dir.path() + "/" + result), c.result);
  }
}

TEST(OutputsE2eTest, NewOutputFollowsTheDirectorysDefaultAcl) {
  TempDir dir;
  fs::create_directory(dir.path() + "/out");
  if (!SetDefaultAcl(dir.path() + "/out", 6, 4, 0)) {
    GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  }
  dir.Write("in.txt", "a\r\n", 0666);
  // The umask would leave the group nothing; the default ACL decides.
  RunResult r = RunZarnel(Script(dir, {"in.txt", "out", "/cr"}, 077));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("out/in.txt"), "a\n");
  EXPECT_EQ(ModeOf(dir.path() + "/out/in.txt"), 0640u);
}

// Three names of one file in the directory a batch converts, and a file
// of its own: the file is converted once, under the name met first; the
// other names become names of the converted file, and their lines say
// so; the batch goes on.
TEST(OutputsE2eTest, HardLinksInOneBatchAreConvertedOnce) {
  TempDir dir;
  fs::create_directory(dir.path() + "/d");
  std::string b = dir.Write("d/b.txt", "linked\r\n");
  ASSERT_EQ(link(b.c_str(), (dir.path() + "/d/b2.txt").c_str()), 0);
  ASSERT_EQ(link(b.c_str(), (dir.path() + "/d/b3.txt").c_str()), 0);
  dir.Write("d/c.txt", "own\r\n");
  RunResult r = RunZarnel(Script(dir, {"d", "/cr"}, 022));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("d/c.txt"), "own\n");
  struct stat first {};
  ASSERT_EQ(stat(b.c_str(), &first), 0);
  EXPECT_EQ(first.st_nlink, 3u);
  for (const char* name : {"b.txt", "b2.txt", "b3.txt"}) {
    EXPECT_EQ(dir.Read(std::string("d/") + name), "linked\n") << name;
    struct stat st {};
    stat((dir.path() + "/d/" + name).c_str(), &st);
    EXPECT_EQ(st.st_ino, first.st_ino) << name;
  }
  EXPECT_EQ(r.err.find("old text"), std::string::npos) << r.err;
  size_t again = 0;
  for (size_t at = r.err.find(" is the same file as C:\\D\\B");
       at != std::string::npos;
       at = r.err.find(" is the same file as C:\\D\\B", at + 1))
    ++again;
  EXPECT_EQ(again, 2u) << r.err;
  // Named alone, a file with another name says so too.
  dir.Write("e.txt", "e\r\n");
  ASSERT_EQ(link((dir.path() + "/e.txt").c_str(),
                 (dir.path() + "/d/e-link.txt").c_str()),
            0);
  r = RunZarnel(Script(dir, {"e.txt", "/cr"}, 022));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("e.txt"), "e\n");
  EXPECT_EQ(dir.Read("d/e-link.txt"), "e\r\n");
  EXPECT_NE(r.err.find("C:\\E.TXT        (1 other name keeps the old text)\n"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace zarnel::e2e
