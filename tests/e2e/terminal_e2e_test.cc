// The real binary as a guest on the user's terminal: the settings it
// borrows, where each kind of output goes, the order on the screen, Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// A run in a pseudo-terminal that is standard input, output and error, as
// an interactive shell starts it.
RunOptions InTerminal(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.terminal = o.stdin_terminal = o.stdout_terminal = true;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.env = {{"TERM", "xterm"}, {"NO_COLOR", ""}};
  return o;
}

// `... | zarnel /cr | ...` in the terminal: standard input and output are
// pipes, standard error is the terminal, and the input stays open for a
// while so that the program waits on the pipe.
RunOptions PipelineInTerminal(const TempDir& dir, int hold_ms) {
  RunOptions o;
  o.terminal = true;
  o.cwd = dir.path();
  o.args = {"/cr"};
  o.stdin_data = "one\r\ntwo\r\n";
  o.stdin_hold_ms = hold_ms;
  o.env = {{"TERM", "xterm"}, {"NO_COLOR", ""}};
  return o;
}

// The settings a full-screen neighbour in the pipeline (a pager) sets.
void SetLikeAPager(int master) {
  termios modes{};
  tcgetattr(master, &modes);
  modes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  tcsetattr(master, TCSANOW, &modes);
}

TEST(TerminalE2eTest, SettingsAreUntouchedWhileAFilterRuns) {
  TempDir dir;
  RunOptions o = PipelineInTerminal(dir, 300);
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "one\ntwo\n");
  EXPECT_GT(r.termios_samples, 10);
  EXPECT_TRUE(r.termios_untouched);
  EXPECT_TRUE(r.termios_same);
  EXPECT_TRUE(Has(r.screen, "10 bytes converted")) << r.screen;
  // The column comes from what was written, never from asking.
  EXPECT_FALSE(Has(r.screen, "\x1b[6n"));
}

TEST(TerminalE2eTest, ANeighboursSettingsSurviveTheRun) {
  TempDir dir;
  RunOptions o = PipelineInTerminal(dir, 300);
  termios pager{};
  o.act_after_ms = 100;
  o.act = [&pager](int master) {
    SetLikeAPager(master);
    tcgetattr(master, &pager);
  };
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "one\ntwo\n");
  // termios_same compares with the settings before the pager's change.
  EXPECT_FALSE(r.termios_same);
  EXPECT_EQ(pager.c_lflag & (ICANON | ECHO), 0u);
}

// One existing, non-empty output: the overwrite question is asked.
struct Overwrite {
  TempDir dir;
  Overwrite() {
    dir.Write("in.txt", "new\r\n");
    dir.Write("out.txt", "old\n");
  }
};

TEST(TerminalE2eTest, AQuestionTurnsEchoOffOnlyWhileItWaits) {
  Overwrite f;
  RunOptions o = InTerminal(f.dir, {"in.txt", "out.txt", "/cr"});
  o.answers = {{"overwrite ? ", "y"}, {"Yes ?", "\r"}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_EQ(f.dir.Read("out.txt"), "new\n");
  ASSERT_EQ(r.at_answers.size(), 2u);
  for (const RunResult::Modes& modes : r.at_answers) {
    EXPECT_EQ(modes.lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(modes.oflag & OPOST, 0u);  // never turned off
  }
  EXPECT_TRUE(r.termios_same);
  EXPECT_TRUE(Has(r.screen, "overwrite ? \aYes ?\b\b\b\b\b")) << r.screen;
  EXPECT_FALSE(Has(r.screen, "\x1b[6n"));
}

TEST(TerminalE2eTest, DumbTerminalGetsNoEscapeSequence) {
  Overwrite f;
  RunOptions o = InTerminal(f.dir, {"in.txt", "out.txt", "/cr"});
  o.env = {{"TERM", "dumb"}, {"NO_COLOR", ""}};
  o.answers = {{"overwrite ? ", "y\r"}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  EXPECT_TRUE(Has(r.screen, "Zarnel Verstion")) << r.screen;
  EXPECT_TRUE(Has(r.screen, "5 bytes converted")) << r.screen;
  EXPECT_FALSE(Has(r.screen, "\x1b")) << testing::PrintToString(r.screen);
}

TEST(TerminalE2eTest, StandardErrorIsTheScreen) {
  TempDir dir;
  dir.Write("a.txt", "a\r\nb\r\n");
  {
    // Silenced: nothing reaches the terminal.
    RunOptions o = InTerminal(dir, {"a.txt", "/cr"});
    o.stderr_path = "/dev/null";
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "");
    EXPECT_EQ(dir.Read("a.txt"), "a\nb\n");
  }
  {
    // Into a log: the plain lines, the terminal still untouched.
    dir.Write("a.txt", "a\r\nb\r\n");
    RunOptions o = InTerminal(dir, {"a.txt", "/cr"});
    o.stderr_path = dir.path() + "/log";
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "");
    std::string log = dir.Read("log");
    EXPECT_TRUE(Has(log, "Zarnel Verstion")) << log;
    EXPECT_TRUE(Has(log, "A.TXT")) << log;
    EXPECT_TRUE(Has(log, "\n6 bytes converted")) << log;
    EXPECT_FALSE(Has(log, "\x1b")) << log;
    EXPECT_FALSE(Has(log, "\r")) << log;
  }
  {
    // The converted text still reaches a terminal on standard output.
    RunOptions o = PipelineInTerminal(dir, 0);
    o.stdout_terminal = true;
    o.stderr_path = "/dev/null";
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.screen, "one\r\ntwo\r\n");
  }
}

TEST(TerminalE2eTest, AQuestionIsShownOnTheTerminalWhenTheScreenIsALog) {
  Overwrite f;
  RunOptions o = InTerminal(f.dir, {"in.txt", "out.txt", "/cr"});
  o.stderr_path = f.dir.path() + "/log";
  o.answers = {{"overwrite ? ", "y"}, {"Yes ?", "\r"}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out) << r.screen;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(f.dir.Read("out.txt"), "new\n");
  EXPECT_TRUE(Has(r.screen, "OUT.TXT already exists, overwrite ? "))
      << r.screen;
  EXPECT_FALSE(Has(r.screen, "Zarnel Verstion")) << r.screen;
  EXPECT_TRUE(r.termios_same);
  std::string log = f.dir.Read("log");
  EXPECT_TRUE(Has(log, "\n5 bytes converted")) << log;
}

TEST(TerminalE2eTest, OneTerminalShowsWhatWasWrittenInItsOrder) {
  TempDir dir;
  dir.Write("a.txt", "abc");
  dir.Write("h.txt", "hello\r\n");
  {
    // The report comes through standard output after the screen's text.
    RunOptions o = InTerminal(dir, {"a.txt", "nodir/x.txt", "/cr"});
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 3) << r.screen;
    size_t banner = r.screen.find("Verstion");
    size_t report = r.screen.find("Runtime error 003 at ");
    ASSERT_NE(banner, std::string::npos) << r.screen;
    ASSERT_NE(report, std::string::npos) << r.screen;
    EXPECT_LT(banner, report) << r.screen;
  }
  {
    // Output to CON is the screen.
    RunOptions o = InTerminal(dir, {"h.txt", "con", "/cr"});
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    size_t banner = r.screen.find("Verstion");
    size_t text = r.screen.find("hello\r\n");
    ASSERT_NE(banner, std::string::npos) << r.screen;
    ASSERT_NE(text, std::string::npos) << r.screen;
    EXPECT_LT(banner, text) << r.screen;
  }
}

// The filter's text and the screen on one terminal: the running count would
// write over the text's lines, so only the total shows, on a line of its own.
TEST(TerminalE2eTest, TheCountNeverWritesOverTextOnTheScreen) {
  TempDir dir;
  std::string notes;
  for (int i = 1; i <= 100; ++i) {
    char line[40];
    std::snprintf(line, sizeof line, "line %06d of some text here\r\n", i);
    notes += line;
  }
  dir.Write("notes.txt", notes);
  struct Case {
    std::vector<std::string> args;
    bool from_stdin;
    std::string last_line;  // the text's last line as the terminal shows it
  } cases[] = {
      {{"/cr"}, true, "line 000100 of some text here\r\n"},
      {{"/lf"}, true, "line 000100 of some text here\r"},
      {{"notes.txt", "con", "/cr"}, false, "line 000100 of some text here\r\n"},
  };
  for (const Case& c : cases) {
    RunOptions o = InTerminal(dir, c.args);
    if (c.from_stdin) {
      o.stdin_terminal = false;
      o.stdin_path = dir.path() + "/notes.txt";
    }
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    EXPECT_EQ(r.exit_code, 0) << r.screen;
    for (const char* count : {"\r1024", "\r2048", "\r3072"}) {
      EXPECT_FALSE(Has(r.screen, count)) << testing::PrintToString(r.screen);
    }
    if (c.args[0] == "/cr") {
      // Every line whole, as the terminal shows it (LF as CR LF).
      for (int i = 1; i <= 100; i += 11) {
        char line[40];
        std::snprintf(line, sizeof line, "line %06d of some text here\r\n", i);
        EXPECT_TRUE(Has(r.screen, line)) << testing::PrintToString(r.screen);
      }
    }
    size_t last = r.screen.rfind(c.last_line);
    size_t total = r.screen.find("3100 bytes converted");
    ASSERT_NE(last, std::string::npos) << testing::PrintToString(r.screen);
    ASSERT_NE(total, std::string::npos) << testing::PrintToString(r.screen);
    ASSERT_LT(last, total);
    // Between the text and the total a line ends, and nothing else shows.
    std::string between = r.screen.substr(last + c.last_line.size(),
                                          total - last - c.last_line.size());
    EXPECT_EQ(between.find_first_not_of("\r\n"), std::string::npos)
        << testing::PrintToString(between);
    EXPECT_TRUE(Has(c.last_line + between, "\n"))
        << testing::PrintToString(between);
  }
}

TEST(TerminalE2eTest, ControlCharactersOfNamesAndSettingsAreShownVisibly) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    std::string drives_tail;  // after the drive map's path
  };
  const Case cases[] = {
      {{"/c\x1b]0;owned\a\x1b[2J"}, "unknown option C^[]0;OWNED", ""},
      {{"/x\x1b[2J/y.txt", "/cr"}, "/x^[[2J/y.txt is on no drive", ""},
      {{"\x1b[2J\x1b]0;PWNED\a*.txt", "/cr"}, "^[[2J^[]0;", ""},
      {{"a.txt", "/cr"}, "^[]0;PWNED^G", "\x1b]0;PWNED\a"},
  };
  for (const Case& c : cases) {
    RunOptions o = InTerminal(dir, c.args);
    o.env.push_back({"ZARNEL_DRIVES", "C=" + dir.path() + c.drives_tail});
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.screen, c.shown)) << r.screen;
    EXPECT_FALSE(Has(r.screen, "\x1b]")) << r.screen;
    EXPECT_FALSE(Has(r.screen, "\x1b[2J")) << r.screen;
    if (!c.drives_tail.empty()) {
      EXPECT_FALSE(Has(r.screen, "\a")) << r.screen;
    }
  }
}

TEST(TerminalE2eTest, CtrlCWhileAFilterWaitsIsABreakAndEndsBySigint) {
  TempDir dir;
  RunOptions o = PipelineInTerminal(dir, 2000);
  o.stdin_data = std::string(1030, 'x');
  o.act_after_ms = 300;
  o.act = [](int master) {
    char ctrl_c = '\x03';
    if (write(master, &ctrl_c, 1) != 1) ADD_FAILURE() << "no Ctrl-C";
  };
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGINT) << "exit " << r.exit_code;
  EXPECT_TRUE(Has(r.screen, "^C")) << r.screen;
  EXPECT_FALSE(Has(r.screen, "bytes converted")) << r.screen;
  EXPECT_TRUE(r.termios_same);
}

TEST(TerminalE2eTest, CtrlCWhileAWriteWaitsOnAFullPipeIsABreak) {
  // `zarnel /cr < big | less`: the pager keeps the pipe full and ignores
  // Ctrl-C; the program must not wait for it.
  TempDir dir;
  RunOptions o = PipelineInTerminal(dir, 0);
  o.stdin_data = std::string(4 << 20, 'x');
  o.stdout_unread = true;
  o.timeout_seconds = 5;
  o.act_after_ms = 300;
  o.act = [](int master) {
    char ctrl_c = '\x03';
    if (write(master, &ctrl_c, 1) != 1) ADD_FAILURE() << "no Ctrl-C";
  };
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, SIGINT) << "exit " << r.exit_code;
  EXPECT_TRUE(Has(r.screen, "^C")) << r.screen;
  EXPECT_FALSE(Has(r.screen, "Runtime error")) << r.screen;
  EXPECT_LT(r.out.size(), o.stdin_data.size());
}

}  // namespace
}  // namespace zarnel::e2e
