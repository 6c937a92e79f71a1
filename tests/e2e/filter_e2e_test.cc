// Filter mode of the real binary: pipes, files, devices.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

TEST(FilterE2eTest, StripsCrOrLfFromAPipe) {
  struct Case {
    const char* option;
    std::string out;
  };
  for (const Case& c :
       {Case{"/cr", "A\nB\n"}, Case{"/lf", "A\rB\r"}, Case{"-CR", "A\nB\n"}}) {
    RunOptions o;
    o.args = {c.option};
    o.stdin_data = "A\r\nB\r\n";
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.option;
    EXPECT_TRUE(std::regex_search(
        r.err, std::regex("\n6 bytes converted [0-9]+\\.[0-9] seconds\n")))
        << r.err;
  }
}

TEST(FilterE2eTest, LargeInputWithProgressIsConvertedWhole) {
  std::string in;
  for (int i = 0; i < 200000; ++i) in += "line " + std::to_string(i) + "\r\n";
  std::string expected;
  for (char c : in) {
    if (c != '\r') expected += c;
  }
  RunOptions o;
  o.args = {"/cr"};
  o.stdin_data = in;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out == expected);
  EXPECT_NE(r.err.find(std::to_string(in.size()) + " bytes converted"),
            std::string::npos);
}

// Standard output and the screen one pipe (2>&1 |): the screen's lines
// are in their place, the banner before the first converted byte, and
// none of them cuts the text.
TEST(FilterE2eTest, ScreenAndOutputInOneFileKeepTheirOrder) {
  TempDir dir;
  std::string in;
  for (int i = 0; i < 200000; ++i) in += "line " + std::to_string(i) + "\r\n";
  dir.Write("in.txt", in);
  std::string command =
      "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" + dir.path() +
      "' '" ZARNEL_BINARY "' /cr <in.txt 2>&1 | cat >both; echo $? >status";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(dir.Read("status"), "0\n");
  std::string both = dir.Read("both");
  std::string text;
  for (char c : in) {
    if (c != '\r') text += c;
  }
  size_t at = both.find("line 0\n");
  ASSERT_NE(at, std::string::npos);
  std::string before = both.substr(0, at);
  EXPECT_NE(before.find("Zarnel Verstion"), std::string::npos) << before;
  EXPECT_NE(before.find("developers.\n"), std::string::npos) << before;
  // The count's line aside (it comes before the last piece of text),
  // the rest is the text, whole.
  std::string rest = std::regex_replace(
      both.substr(at), std::regex(R"(\d+ bytes converted \d+\.\d seconds\n)"),
      "");
  EXPECT_TRUE(rest == text) << "the text is cut by the screen's lines";
  EXPECT_NE(both.find(std::to_string(in.size()) + " bytes converted"),
            std::string::npos);
}

TEST(FilterE2eTest, StandardOutputOnATerminalShowsTheText) {
  RunOptions o;
  o.args = {"/cr"};
  o.terminal = true;
  o.stdout_terminal = true;
  o.stdin_data = "hello\r\nworld\r\n";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0);
  // The terminal's output processing is left on: no staircase.
  EXPECT_NE(r.screen.find("hello\r\nworld\r\n"), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("14 bytes converted"), std::string::npos) << r.screen;
  EXPECT_TRUE(r.termios_same);
}

TEST(FilterE2eTest, FullDeviceIsARunTimeError) {
  RunOptions o;
  o.args = {"/cr"};
  o.stdin_data = std::string(100000, 'x');
  o.stdout_path = "/dev/full";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("Runtime error 101 at [0-9A-F]{4}:[0-9A-F]{4}\\.")))
      << r.err;
}

TEST(FilterE2eTest, ClosedPipeEndsBySigpipe) {
  // A reader that has gone ends the filter as it ends cat: by SIGPIPE.
  RunOptions o;
  o.args = {"/cr"};
  o.stdin_data = std::string(1 << 20, 'y');
  o.stdout_closed = true;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err.find("Runtime error"), std::string::npos);
}

TEST(FilterE2eTest, NullDeviceTakesEverything) {
  RunOptions o;
  o.args = {"/cr"};
  o.stdin_data = std::string(1 << 20, 'y');
  o.stdout_path = "/dev/null";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("1048576 bytes converted"), std::string::npos);
}

}  // namespace
}  // namespace zarnel::e2e
