// The real binary in the jobs a Unix user runs every day: names from
// xargs and loops, pipes and files as standard input, --help and --version.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

struct ShellResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a shell script in dir, without a terminal, with $Z the binary and
// the drive map on dir.
ShellResult RunShell(const TempDir& dir, const std::string& script) {
  TempDir logs;
  std::string command =
      "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" + dir.path() +
      "' Z='" ZARNEL_BINARY "' setsid -w sh -c '" + script + "' >'" +
      logs.path() + "/out' 2>'" + logs.path() + "/err' </dev/null";
  int status = std::system(command.c_str());
  ShellResult r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = logs.Read("out");
  r.err = logs.Read("err");
  return r;
}

TEST(UnixUseE2eTest, ANameAlwaysNamesTheFileToConvert) {
  struct Case {
    const char* what;
    const char* script;
  };
  for (const Case& c : std::vector<Case>{
           {"xargs, standard input /dev/null",
            "printf \"a.txt\\nb.txt\\n\" | xargs -n1 \"$Z\" /cr"},
           {"while read over a list",
            "while read f; do \"$Z\" \"$f\" /cr || exit 9; done < list"},
           {"an empty pipe",
            "true | \"$Z\" a.txt /cr && true | \"$Z\" b.txt /cr"},
           {"an empty file",
            ": > empty; \"$Z\" a.txt /cr < empty && \"$Z\" b.txt /cr < empty"},
           {"a pipe with data",
            "echo junk | \"$Z\" a.txt /cr && echo junk | \"$Z\" b.txt /cr"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    dir.Write("b.txt", "b\r\n");
    dir.Write("list", "a.txt\nb.txt\n");
    ShellResult r = RunShell(dir, c.script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("a.txt"), "a\n") << r.err;
    EXPECT_EQ(dir.Read("b.txt"), "b\n") << r.err;
    EXPECT_EQ(dir.Read("list"), "a.txt\nb.txt\n");
  }
}

TEST(UnixUseE2eTest, WithoutANameStandardInputIsTheFilterInput) {
  // Also without any terminal: an empty input is an empty text.
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"/cr"};
  o.stdin_from_devnull = true;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\n0 bytes converted "), std::string::npos) << r.err;
}

TEST(UnixUseE2eTest, CtrlZEndsOnlyAPipeAndOnlyAsPadding) {
  struct Case {
    const char* what;
    bool from_file;  // standard input is a regular file, else a pipe
    std::string in;
    std::string out;
    int count;
  };
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x1a\x1a", 18);
  for (const Case& c : std::vector<Case>{
           {"pipe, Ctrl-Z in the middle", false,
            "ab\r\n\x1a"
            "cd\r\n",
            "ab\n\x1a"
            "cd\n",
            9},
           {"pipe, Ctrl-Z padding at the end", false, "ab\r\n\x1a\x1a\x1a",
            "ab\n", 4},
           {"pipe, a byte after the padding", false,
            "ab\x1a\x1a"
            "c\x1a",
            "ab\x1a\x1a"
            "c",
            5},
           {"pipe, padding only", false, "\x1a\x1a", "", 0},
           {"file, padding kept", true, "ab\r\n\x1a\x1a", "ab\n\x1a\x1a", 6},
           {"file, binary data", true, png,
            std::string("\x89PNG\n\x1a\n\0\0\0IHDR\x1a\x1a", 16), 18}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"/cr"};
    if (c.from_file) {
      o.stdin_path = dir.Write("in", c.in);
    } else {
      o.stdin_data = c.in;
    }
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find("\n" + std::to_string(c.count) + " bytes converted"),
              std::string::npos)
        << r.err;
  }
}

TEST(UnixUseE2eTest, AFileAsStandardInputIsReadFromWhereItStands) {
  // The shell has read the first line; the rest is converted whole.
  TempDir dir;
  dir.Write("in", "skip\nab\r\n\x1a");
  ShellResult r = RunShell(dir, "{ read line; \"$Z\" /cr; } < in");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ab\n\x1a");
  EXPECT_NE(r.err.find("\n5 bytes converted"), std::string::npos) << r.err;
}

TEST(UnixUseE2eTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    RunOptions o;
    o.args = {flag};
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out.rfind("Filter for Text-Files\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nSyntax: \"Zarnel [infile [outfile]] /option\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  for (const char* flag : {"--version", "-V"}) {
    RunOptions o;
    o.args = {"/cr", flag};
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "zarnel " ZARNEL_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(UnixUseE2eTest, OtherOptionsStayOptions) {
  struct Case {
    const char* flag;
    const char* line;
  };
  for (const Case& c : std::vector<Case>{{"/help", "\nunknown option HELP\n"},
                                         {"-H", "\nunknown option H\n"},
                                         {"/v", "\nunknown option V\n"}}) {
    RunOptions o;
    o.args = {c.flag};
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1) << c.flag;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

TEST(UnixUseE2eTest, HelpThatCannotBeWrittenIsAFailure) {
  RunOptions o;
  o.args = {"--help"};
  o.stdout_path = "/dev/full";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("zarnel: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarnel::e2e
