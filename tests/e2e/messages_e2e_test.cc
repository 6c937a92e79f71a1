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
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

RunOptions InDir(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  return o;
}

TEST(MessagesE2eTest, TheHostNameFollowsWhereItIsNotTheOneTyped) {
  TempDir dir;
  dir.Write("README.TXT", "a\r\n");
  dir.Write("NOTES.TXT", "old\n");
  dir.Write("in.txt", "new\r\n");
  const std::string& d = dir.path();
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
                "/NOTES.TXT) ",
            true},
           // A new long name: the name typed beside its alias.
           {{"nothere_long_name.txt", "/cr"},
            "\nfile C:\\NOTHER~1.TXT not found! (" + d +
                "/nothere_long_name.txt)\n",
            true},
           // Typed as the host spells it: the DOS text alone.
           {{"in.txt", "/cr"}, "\nC:\\IN.TXT\n", false},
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

}  // namespace
}  // namespace zarnel::e2e
