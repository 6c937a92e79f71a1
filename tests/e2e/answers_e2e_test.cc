// The real binary answering the overwrite question for a script:
// --no-clobber keeps, --force replaces, and with neither and no terminal
// the run ends with a code of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

RunResult RunIn(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  o.stdin_from_devnull = true;  // and no terminal: nobody to ask
  return RunZarnel(o);
}

// A second run into the same outputs: a.txt's is not empty, b.txt's is,
// c.txt's is new.
void Outputs(const TempDir& dir) {
  dir.Write("a.txt", "a\r\n");
  dir.Write("b.txt", "b\r\n");
  dir.Write("c.txt", "c\r\n");
  std::filesystem::create_directory(dir.path() + "/out");
  dir.Write("out/a.txt", "old a");
  dir.Write("out/b.txt", "");
}

TEST(AnswersE2eTest, NoClobberKeepsEveryExistingOutputEmptyOrNot) {
  for (const char* input : {"*.txt", "a.txt"}) {
    SCOPED_TRACE(input);
    TempDir dir;
    Outputs(dir);
    RunResult r = RunIn(dir, {"--no-clobber", input, "out", "/cr"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("C:\\OUT\\A.TXT already exists, kept\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("overwrite ?"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Read("out/a.txt"), "old a");
    if (std::string(input) == "*.txt") {
      EXPECT_NE(r.err.find("C:\\OUT\\B.TXT already exists, kept\n"),
                std::string::npos);
      EXPECT_EQ(dir.Read("out/b.txt"), "");
      EXPECT_EQ(dir.Read("out/c.txt"), "c\n");
    }
  }
  // Quiet: only the line of the output kept (a file not done as asked),
  // nothing written over.
  TempDir dir;
  Outputs(dir);
  RunResult quiet = RunIn(dir, {"--no-clobber", "--quiet", "a.txt",
                                "out/a.txt", "/cr"});
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.out + quiet.err, "C:\\OUT\\A.TXT already exists, kept\n");
  EXPECT_EQ(dir.Read("out/a.txt"), "old a");
}

TEST(AnswersE2eTest, ForceReplacesWithoutTheQuestion) {
  TempDir dir;
  Outputs(dir);
  RunResult r = RunIn(dir, {"*.txt", "out", "/cr", "--force"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("overwrite ?"), std::string::npos) << r.err;
  EXPECT_EQ(dir.Read("out/a.txt"), "a\n");
  EXPECT_EQ(dir.Read("out/b.txt"), "b\n");
  EXPECT_EQ(dir.Read("out/c.txt"), "c\n");
}

// 255 is what ssh ends with when it cannot connect: the question nobody
// can answer says itself apart.
TEST(AnswersE2eTest, AQuestionWithoutATerminalEndsWithACodeOfItsOwn) {
  TempDir dir;
  Outputs(dir);
  RunResult r = RunIn(dir, {"a.txt", "out", "/cr"});
  EXPECT_EQ(r.exit_code, 96) << r.err;
  EXPECT_NE(r.err.find("no terminal to ask on"), std::string::npos);
  EXPECT_EQ(dir.Read("out/a.txt"), "old a");
}

TEST(AnswersE2eTest, TheAnswersGoOnlyWithTheDosFormsOutput) {
  TempDir dir;
  Outputs(dir);
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* says;
  };
  for (const Case& c : {
           Case{{"--force", "--no-clobber", "a.txt", "out", "/cr"}, 1,
                "--no-clobber and --force do not go together"},
           Case{{"--force", "--in-place", "a.txt", "/cr"}, 1,
                "--force is for the DOS form's output"},
           Case{{"--no-clobber", "--check", "a.txt", "/cr"}, 2,
                "--no-clobber is for the DOS form's output"},
       }) {
    RunResult r = RunIn(dir, c.args);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a\r\n");
  }
}

}  // namespace
}  // namespace zarnel::e2e
