// A binary whose first NUL comes after the first block is never changed in
// place, by any form or number of workers; copied into a file of its own
// it is converted as asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// CR LF lines well past the first 32 KiB, then a NUL, then more lines;
// the second also past the first 64 KiB a worker reads at once.
std::string LateNul(size_t lines) {
  std::string text;
  for (size_t i = 0; i < lines; ++i) text += "line\r\n";
  text += '\0';
  text += "tail\r\n";
  return text;
}

TEST(LateBinaryE2eTest, ANulPastTheFirstBlockLeavesTheFileAsItWas) {
  const std::string early = LateNul(7000), late = LateNul(20000);
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : std::vector<Case>{
           {{"--recursive", "--jobs=1", "/cr", "t"}, 0},
           {{"--recursive", "--jobs=8", "/cr", "t"}, 0},
           {{"--in-place", "--jobs=8", "/cr", "t/a.pdf", "t/b.pdf", "t/c.txt"},
            0},
           {{"t/a.pdf", "/cr"}, 0},
           {{"t/*.*", "/cr", "--jobs=8"}, 0},
           {{"--check", "--recursive", "--jobs=1", "/cr", "t"}, 1},
           {{"--check", "--recursive", "--jobs=8", "/cr", "t"}, 1},
       }) {
    std::string what;
    for (const std::string& a : c.args) what += a + " ";
    SCOPED_TRACE(what);
    TempDir dir;
    std::filesystem::create_directory(dir.path() + "/t");
    dir.Write("t/a.pdf", early);
    dir.Write("t/b.pdf", late);
    dir.Write("t/c.txt", "c\r\n");
    RunResult r = RunZarnel(InDir(dir, c.args));
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(dir.Read("t/a.pdf"), early);
    EXPECT_EQ(dir.Read("t/b.pdf"), late);
    EXPECT_NE(r.err.find("file C:\\T\\A.PDF is binary, skipped"),
              std::string::npos)
        << r.err;
    bool check = c.args[0] == "--check";
    if (check) {
      EXPECT_EQ(r.out, "t/c.txt: 1\n");
    } else if (c.args.size() > 2) {
      EXPECT_EQ(dir.Read("t/c.txt"), "c\n") << r.err;
    }
  }
}

TEST(LateBinaryE2eTest, CopiedIntoAFileOfItsOwnItIsConvertedWhole) {
  TempDir dir;
  dir.Write("a.pdf", LateNul(7000));
  RunResult r = RunZarnel(InDir(dir, {"a.pdf", "b.pdf", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string want;
  for (int i = 0; i < 7000; ++i) want += "line\n";
  want += '\0';
  want += "tail\n";
  EXPECT_EQ(dir.Read("b.pdf"), want);
}

}  // namespace
}  // namespace zarnel::e2e
