// What the real binary tells a user about the files at stake: the host's
// name where it is not the one typed, and after every run-time error
// report a line in the host's terms on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

TEST(MessagesE2eTest, TheHostNameFollowsWhereItIsNotTheOneTyped) {
  TempDir dir;
  dir.Write("README.TXT", "a\r\n");
  dir.Write("NOTES.TXT", "old\n");
  dir.Write("in.txt", "new\r\n");
  const std::string& d = dir.path();
  std::filesystem::create_directory(d + "/docs");
  dir.Write("docs/Notes.txt", "a\r\n");
  struct Case {
    std::vector<std::string> args;
    std::string line;  // on the screen, from its start
    bool host_shown;
  };
  for (const Case& c : std::vector<Case>{
           // Found by another case: the file converted is named.
           {{"readme.txt", "/cr"}, "\nC:\\README.TXT   (" + d + "/README.TXT)\n",
            true},
           // The file at stake in the question, not the one typed.
           {{"in.txt", "notes.txt", "/cr"},
            "\nC:\\NOTES.TXT already exists, overwrite ? (" + d +
                "/NOTES.TXT)\n",
            true},
           // A new long name: the name typed beside its alias.
           {{"nothere_long_name.txt", "/cr"},
            "\nfile C:\\NOTHER~1.TXT not found! (" + d +
                "/nothere_long_name.txt)\n",
            true},
           // A directory of another case on the way counts as well.
           {{"DOCS/notes.txt", "/cr"},
            "\nC:\\DOCS\\NOTES.TXT    (" + d + "/docs/Notes.txt)\n", true},
           // Typed as the host spells it: the DOS text alone.
           {{"in.txt", "/cr"}, "\nC:\\IN.TXT\n", false},
           {{"./docs/Notes.txt", "/cr"}, "\nC:\\DOCS\\NOTES.TXT\n", false},
           {{"README.TXT", "/cr"}, "\nC:\\README.TXT\n", false},
       }) {
    SCOPED_TRACE(c.args[0]);
    RunResult r = RunZarnel(InDir(dir, c.args));
    EXPECT_TRUE(Has(r.err, c.line)) << r.err;
    EXPECT_EQ(Has(r.err, "(" + d), c.host_shown) << r.err;
  }
  EXPECT_EQ(dir.Read("NOTES.TXT"), "old\n");
  EXPECT_FALSE(std::filesystem::exists(d + "/notes.txt"));
}

// Each report stays where the DOS rules put it, on standard output; the
// host's line on standard error names the host file and the reason.
TEST(MessagesE2eTest, EveryReportIsFollowedByTheReasonInHostTerms) {
  TempDir dir;
  const std::string& d = dir.path();
  std::filesystem::create_directory(d + "/somedir");
  dir.Write("in.txt", "x\r\n");
  dir.Write("ro.txt", "x\r\n", 0444);
  std::string big(1 << 20, 'x');
  dir.Write("big.txt", big);
  struct Case {
    const char* what;
    std::function<void(RunOptions&)> set_up;
    int code;
    std::string reason;  // after "zarnel: "
    bool report_on_stdout;
  };
  std::vector<Case> cases = {
      {"standard input a directory",
       [&](RunOptions& o) {
         o.args = {"/cr"};
         o.stdin_from_devnull = false;
         o.stdin_path = d + "/somedir";
       },
       5, d + "/somedir: Is a directory", true},
      {"standard output a full disk",
       [&](RunOptions& o) {
         o.args = {"/cr"};
         o.stdin_from_devnull = false;
         o.stdin_path = d + "/in.txt";
         o.stdout_path = "/dev/full";
       },
       101, "/dev/full: No space left on device", false},
      {"standard output's reader gone, SIGPIPE ignored",
       [&](RunOptions& o) {
         o.args = {"/cr"};
         o.stdin_from_devnull = false;
         o.stdin_path = d + "/big.txt";
         o.stdout_closed = true;
         o.before_exec = [] { signal(SIGPIPE, SIG_IGN); };
       },
       160, "standard output: Broken pipe", false},
      {"a missing output directory",
       [&](RunOptions& o) { o.args = {"in.txt", "nodir/x.txt", "/cr"}; }, 3,
       d + "/nodir/x.txt: No such file or directory", true},
      {"a read-only file in place",
       [&](RunOptions& o) { o.args = {"ro.txt", "/cr"}; }, 5,
       d + "/ro.txt: Read-only file", true},
      {"a file another program holds locked",
       [&](RunOptions& o) { o.args = {"in.txt", "/cr"}; }, 32,
       d + "/in.txt: Locked by another program", true},
  };
  // The lock of another program, for the last case.
  int held = open((d + "/in.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions o = InDir(dir, {});
    c.set_up(o);
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, c.code) << r.out << r.err;
    char report[32];
    snprintf(report, sizeof report, "Runtime error %03d at ", c.code);
    EXPECT_TRUE(Has(c.report_on_stdout ? r.out : r.err, report))
        << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "\nzarnel: " + c.reason)) << r.err;
  }
  close(held);
  EXPECT_EQ(dir.Read("ro.txt"), "x\r\n");
  EXPECT_EQ(dir.Read("in.txt"), "x\r\n");
}

RunOptions InTerminal(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.terminal = o.stdin_terminal = o.stdout_terminal = true;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.env = {{"TERM", "xterm"},
           {"NO_COLOR", ""},
           {"ZARNEL_DRIVES", "C=" + dir.path()}};
  return o;
}

// A byte of a name never acts on the terminal: not as a line end, a move
// back, a tab, a bell or an 8-bit control sequence, wherever the name
// enters a message (a listing line's host name, an option, the host line
// of a report). Valid UTF-8 is shown as it is.
TEST(MessagesE2eTest, ControlBytesOfNamesAreShownVisibly) {
  struct Byte {
    std::string raw;
    std::string shown;
  };
  const std::vector<Byte> bytes = {
      {"\r", "^M"},      {"\n", "^J"},           {"\b", "^H"},
      {"\t", "^I"},      {"\a", "^G"},           {"\x1b", "^["},
      {"\x7f", "^?"},    {"\x9b", "<9B>"},       {"\xc2\x9b", "<U+009B>"},
      {"\xff", "<FF>"},  {"\xe2\x80\x94", "\xe2\x80\x94"},  // an em dash
  };
  TempDir dir;
  dir.Write("in.txt", "x\r\n");
  const std::string& d = dir.path();
  for (const Byte& b : bytes) {
    SCOPED_TRACE(testing::PrintToString(b.raw));
    std::string name = "a" + b.raw + "b.txt";
    dir.Write(name, "x\r\n");
    struct Run {
      std::vector<std::string> args;
      std::string shown;
    };
    for (const Run& run : std::vector<Run>{
             {{name, "/cr"}, "(" + d + "/a" + b.shown + "b.txt)\r"},
             {{"in.txt", "no" + b.raw + "dir/x.txt", "/cr"},
              "\nzarnel: " + d + "/no" + b.shown +
                  "dir/x.txt: No such file or directory\r"},
             {{"/c" + b.raw}, "\nunknown option C" + b.shown + "\r"},
             {{"--jobs=" + b.raw, "/cr"}, "not \"" + b.shown + "\"\r"},
         }) {
      // An option is upper-cased by the DOS rules, which change UTF-8.
      if (run.args[0][0] == '/' && b.shown == b.raw) continue;
      RunResult r = RunZarnel(InTerminal(dir, run.args));
      ASSERT_FALSE(r.timed_out);
      EXPECT_TRUE(Has(r.screen, run.shown))
          << testing::PrintToString(r.screen);
    }
  }
  // Into a log, a line end in a name cannot fake a line of its own.
  dir.Write("x\nRuntime error 042 at 0000:0000.txt", "x\r\n");
  RunOptions o = InDir(dir, {"in.txt", "no\nRuntime error 042 at x/y", "/cr"});
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(Has(r.err, "/no^JRuntime error 042 at x/y: No such")) << r.err;
  o.args = {"x\nRuntime error 042 at 0000:0000.txt", "/cr"};
  r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(Has(r.err + r.out, "\nRuntime error")) << r.err;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

// Keys typed all the time, from before the question shows until its
// answer: none typed once it is drawn is echoed by the terminal (keys typed
// before it, while the file was converted, are the terminal's to echo), and
// a Ctrl-C among them shows one "^C", the program's.
TEST(MessagesE2eTest, KeysTypedAsTheQuestionShowsAreNeverEchoed) {
  constexpr int kRuns = 5;
  TempDir dir;
  dir.Write("in.txt", "new\r\n");
  for (int i = 0; i < kRuns; ++i) {
    for (const std::string last : {"n\r", "\x03"}) {
      SCOPED_TRACE("run " + std::to_string(i) + testing::PrintToString(last));
      dir.Write("out.txt", "old\n");
      RunOptions o = InTerminal(dir, {"in.txt", "out.txt", "/cr"});
      std::thread typist;
      o.act_after_ms = 0;
      o.act = [&typist, &last](int master) {
        int keyboard = dup(master);
        typist = std::thread([keyboard, &last] {
          for (int n = 0; n < 1000; ++n) {
            if (write(keyboard, "q", 1) != 1) break;
            usleep(100);
          }
          if (write(keyboard, last.data(), last.size()) < 0) {
          }
          close(keyboard);
        });
      };
      RunResult r = RunZarnel(o);
      if (typist.joinable()) typist.join();
      ASSERT_FALSE(r.timed_out) << testing::PrintToString(r.screen);
      size_t asked = r.screen.find("overwrite ? ");
      ASSERT_NE(asked, std::string::npos) << testing::PrintToString(r.screen);
      std::string after = r.screen.substr(asked);
      EXPECT_EQ(after.find('q'), std::string::npos)
          << testing::PrintToString(after);
      EXPECT_TRUE(r.termios_same);
      EXPECT_EQ(dir.Read("out.txt"), "old\n");
      if (last == "\x03") {
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_EQ(Count(after, "^C"), 1u) << testing::PrintToString(after);
      } else {
        EXPECT_EQ(r.exit_code, 0);
      }
    }
  }
}

// Ctrl-C while the program converts, with the user's settings (which echo
// it): the terminal's "^C" is the only one; into a log, the log's own.
TEST(MessagesE2eTest, CtrlCDuringAConversionShowsOneCaretC) {
  TempDir dir;
  for (bool log : {false, true}) {
    SCOPED_TRACE(log ? "screen into a log" : "screen on the terminal");
    RunOptions o;
    o.terminal = true;
    o.cwd = dir.path();
    o.args = {"/cr"};
    o.stdin_data = "one\r\n";
    o.stdin_hold_ms = 2000;
    o.env = {{"TERM", "xterm"}, {"NO_COLOR", ""}};
    if (log) o.stderr_path = dir.path() + "/log";
    o.act_after_ms = 300;
    o.act = [](int master) {
      if (write(master, "\x03", 1) != 1) ADD_FAILURE() << "no Ctrl-C";
    };
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.signal, SIGINT);
    std::string shown = log ? dir.Read("log") : r.screen;
    EXPECT_EQ(Count(shown, "^C"), 1u) << testing::PrintToString(shown);
  }
}

// Without any terminal nobody can answer: the question ends saying so in
// the host's terms, never with a "^C" nobody typed; the output is kept.
TEST(MessagesE2eTest, WithoutATerminalTheQuestionSaysNobodyCanAnswer) {
  TempDir dir;
  dir.Write("in.txt", "new\r\n");
  dir.Write("out.txt", "old\n");
  RunResult r = RunZarnel(InDir(dir, {"in.txt", "out.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 96);
  EXPECT_TRUE(Has(r.err,
                  "\nC:\\OUT.TXT already exists, overwrite ?\nzarnel: no "
                  "terminal to ask on (no /dev/tty): nothing was "
                  "overwritten, the file is kept as it was\n"))
      << r.err;
  EXPECT_FALSE(Has(r.err, "^C")) << r.err;
  EXPECT_EQ(dir.Read("out.txt"), "old\n");
}

}  // namespace
}  // namespace zarnel::e2e
