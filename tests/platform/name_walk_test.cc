/*
 * Checks how a path is resolved from a start directory against a real tree of files, links and a
 * fifo under /tmp. A resolved name splits into the directory it really lies in and the components
 * left over, plus what kind of thing was found. One table runs first through WalkName, then
 * through a single NameWalker, so state kept between walks must not change an answer.
 */
#include "platform/host/name_walk.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zarnel::platform::host {
namespace {

namespace fs = std::filesystem;

// Links as the kernel follows them, without one realpath per prefix.
TEST(NameWalkTest, FollowsLinksAndStopsWhereTheNameStopsExisting) {
  char tmpl[] = "/tmp/zarnel-walk-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // The expected directories are built from root, so root itself must be free of links. If /tmp
  // were a link, the walk would give the resolved path and the comparisons with DirPath would
  // fail.
  char real[PATH_MAX];
  ASSERT_NE(realpath(tmpl, real), nullptr);
  const std::string root = real;
  fs::create_directories(root + "/sub/deeper");
  std::ofstream(root + "/a.txt") << "a";
  std::ofstream(root + "/sub/b.txt") << "b";
  fs::create_symlink("sub", root + "/dlink");
  fs::create_symlink(root + "/a.txt", root + "/abslink");
  fs::create_symlink("dlink/deeper", root + "/chain");
  fs::create_symlink("missing.txt", root + "/dangling");
  fs::create_symlink("loop", root + "/loop");
  ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);

  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string dir;  // below root
    V rest;
    // A directory and the fifo both have regular false; is_dir tells them apart. For a name that
    // is not there, all three are false.
    bool exists, is_dir, regular;
  } cases[] = {
      {"a.txt", "", {"a.txt"}, true, false, true},
      {"./sub/../a.txt", "", {"a.txt"}, true, false, true},
      {"dlink/b.txt", "/sub", {"b.txt"}, true, false, true},
      {"dlink/../a.txt", "", {"a.txt"}, true, false, true},  // sub's parent
      {"chain/..", "/sub", {}, true, true, false},
      {"abslink", "", {"a.txt"}, true, false, true},
      {"sub/", "/sub", {}, true, true, false},
      {root + "/sub/deeper", "/sub/deeper", {}, true, true, false},
      {"fifo", "", {"fifo"}, true, false, false},
      // Not there: the deepest directory reached and the rest as typed.
      {"dangling", "", {"dangling"}, false, false, false},
      {"dlink/new.txt", "/sub", {"new.txt"}, false, false, false},
      {"loop/x", "", {"loop", "x"}, false, false, false},
      {"a.txt/x", "", {"a.txt", "x"}, false, false, false},
      {"nodir/../x.txt", "", {"nodir", "..", "x.txt"}, false, false, false},
      {"sub/*.txt", "/sub", {"*.txt"}, false, false, false},
  };
  // Each name alone, and all of them in turn by one walker that keeps
  // its start open between them.
  NameWalker walker;
  for (bool one_walker : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (one_walker ? " (one walker)" : ""));
      WalkedName w = one_walker ? walker.Walk(root, c.name) : WalkName(root, c.name);
      EXPECT_EQ(w.DirPath(), root + c.dir);
      EXPECT_EQ(w.rest, c.rest);
      EXPECT_EQ(w.exists, c.exists);
      EXPECT_EQ(w.is_dir, c.is_dir);
      EXPECT_EQ(w.regular, c.regular);
    }
  }
  // ".." never climbs above "/".
  std::string up;
  // 64 steps are more than the depth of root, so the surplus ones are met at "/" itself.
  for (int i = 0; i < 64; ++i) up += "../";
  EXPECT_EQ(WalkName(root, up).DirPath(), "/");
  fs::remove_all(root);
}

}  // namespace
}  // namespace zarnel::platform::host
