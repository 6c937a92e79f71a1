// The real binary as a new user meets it.
#include <gtest/gtest.h>

#include <regex>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// Starts the binary with missing, wrong or refused arguments and checks where its help and error
// lines land. Every run here is expected to end with exit code 1, so the text is what tells the
// cases apart. With a terminal that text is read from r.screen, without one from r.err. Each test
// builds its own RunOptions, so nothing passes from one to the next.
TEST(ProgramE2eTest, AloneInATerminalShowsBoldNameAndHelp) {
  RunOptions o;
  o.terminal = true;
  o.stdin_terminal = true;
  o.stdout_terminal = true;
  o.env = {{"TERM", "xterm"}, {"NO_COLOR", ""}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  // The program's CR LF, the LF made CR LF by the terminal.
  EXPECT_TRUE(
      Has(r.screen, "\x1b[1mZarnel\x1b[22m Verstion " ZARNEL_VERSION "\r\r\n"))
      << r.screen;
  EXPECT_TRUE(
      Has(r.screen, "remove CR's to make a text readable for unix\r\r\n"));
  EXPECT_TRUE(r.termios_same);
  EXPECT_EQ(r.err, "");
}

TEST(ProgramE2eTest, NoColorAndDumbTerminalWriteNoAttributes) {
  for (auto env : std::vector<std::pair<std::string, std::string>>{
           {"NO_COLOR", "1"}, {"TERM", "dumb"}}) {
    RunOptions o;
    o.terminal = o.stdin_terminal = o.stdout_terminal = true;
    // env repeats a name already in the list, and the test counts on the later entry winning. The
    // other variable keeps a value that allows bold, as an empty NO_COLOR does in the test above.
    o.env = {{"TERM", "xterm"}, {"NO_COLOR", ""}, env};
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.screen, "\r\nZarnel Verstion " ZARNEL_VERSION))
        << env.first;
    EXPECT_FALSE(Has(r.screen, "\x1b[1m")) << env.first;
  }
}

TEST(ProgramE2eTest, PipedWithoutTerminalWritesScreenToStandardError) {
  RunOptions o;
  o.stdin_data = "x\n";
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(Has(r.err, "\nyou must specify exactly one option\n")) << r.err;
  EXPECT_TRUE(Has(r.err, "\nFilter for Text-Files\n"));
  // The screen text loses its bell and its CRs on the way to a plain stream, so lines end in LF
  // alone.
  EXPECT_FALSE(Has(r.err, "\a"));
  EXPECT_FALSE(Has(r.err, "\r"));
}

TEST(ProgramE2eTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // Three names are one more than an input and an output. Both option signs lead to the same line,
  // with the option in capitals.
  for (const Case& c : std::vector<Case>{
           {{"a", "b", "c", "/cr"}, "\ntoo many arguments\n"},
           {{"/xy"}, "\nunknown option XY\n"},
           {{"-xy"}, "\nunknown option XY\n"},
           {{"/cr", "/lf"}, "\nyou must specify exactly one option\n"}}) {
    RunOptions o;
    o.args = c.args;
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_TRUE(Has(r.err, c.line)) << r.err;
    EXPECT_TRUE(Has(r.err, "Options: (you must specify exactly one option)"));
    EXPECT_EQ(r.out, "");
  }
}

TEST(ProgramE2eTest, BadDriveMapEndsAtStartUp) {
  RunOptions o;
  o.args = {"/cr"};
  o.env = {{"ZARNEL_DRIVES", "C=/,D=/tmp"}};
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "zarnel: ")) << r.err;
}

TEST(ProgramE2eTest, NameOutsideEveryDriveIsRefused) {
  // As typed it would name a file of that name on the current drive.
  TempDir dir;
  // A decoy in the directory that is drive C: its CR must survive, which shows that the refused
  // name did not fall back to this file.
  dir.Write("hosts", "mine\r\n");
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"/etc/hosts", "/cr"};
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  o.stdin_from_devnull = true;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(Has(r.err, "/etc/hosts is on no drive")) << r.err;
  EXPECT_EQ(dir.Read("hosts"), "mine\r\n");
}

}  // namespace
}  // namespace zarnel::e2e
