#include "platform/host/durability.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/host/errno_map.h"

namespace zarnel::platform::host {
namespace {

// Files written on the ordinary disk, flushed by several threads: a
// failure anywhere among them is the answer, with the file it was and its
// reason, whichever thread met it.
TEST(DurabilityTest, FlushNamesTheFileThatFailed) {
  char dir[] = "/var/tmp/zarnel-flush-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  struct Case {
    size_t files;
    size_t bad;  // a pipe there, which cannot be flushed; files: none
  };
  const Case cases[] = {{1, 1}, {40, 40}, {1, 0}, {3, 1}, {40, 0},
                        {40, 23}, {40, 39}, {100, 77}};
  for (const Case& c : cases) {
    std::vector<int> fds;
    int pipe_fds[2] = {-1, -1};
    for (size_t i = 0; i < c.files; ++i) {
      if (i == c.bad) {
        ASSERT_EQ(pipe(pipe_fds), 0);
        fds.push_back(pipe_fds[0]);
        continue;
      }
      std::string path = std::string(dir) + "/f" + std::to_string(i);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "text\n", 5), 5);
      fds.push_back(fd);
    }
    size_t failed = 12345;
    errno = 0;
    DosError err = Durability::Flush(fds, failed);
    int reason = errno;
    SCOPED_TRACE(std::to_string(c.files) + " files, bad " +
                 std::to_string(c.bad));
    if (c.bad >= c.files) {
      EXPECT_EQ(err, kOk);
    } else {
      EXPECT_EQ(err, DosErrorOf(EINVAL));
      EXPECT_NE(err, kOk);
      EXPECT_EQ(failed, c.bad);
      EXPECT_EQ(reason, EINVAL);
    }
    for (int fd : fds) close(fd);
    if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  }
  std::string rm = std::string("rm -rf ") + dir;
  ASSERT_EQ(system(rm.c_str()), 0);
}

TEST(DurabilityTest, FlushOfNothingIsDone) {
  size_t failed = 7;
  EXPECT_EQ(Durability::Flush({}, failed), kOk);
  EXPECT_EQ(failed, 0u);
}

}  // namespace
}  // namespace zarnel::platform::host
