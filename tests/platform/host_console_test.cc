#include "platform/host/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/host/console_model.h"
#include "platform/host/terminal_signals.h"

namespace zarnel::platform::host {
namespace {

using namespace std::chrono_literals;

// ---- Keys, cursor reports, the column and the log line: no process.

struct KeyCase {
  const char* bytes;
  bool complete;
  size_t used;
  std::vector<int> codes;
};

TEST(DecodeKeyTest, TerminalSequencesBecomeDosCodes) {
  const KeyCase cases[] = {
      {"a", false, 1, {'a'}},
      {"\r", false, 1, {13}},
      {"\n", false, 1, {13}},
      {"\x7f", false, 1, {8}},
      {"\x1b[Axyz", false, 3, {0, 72}},
      {"\x1b[B", false, 3, {0, 80}},
      {"\x1b[C", false, 3, {0, 77}},
      {"\x1b[D", false, 3, {0, 75}},
      {"\x1bOA", false, 3, {0, 72}},
      {"\x1b[H", false, 3, {0, 71}},
      {"\x1b[1~", false, 4, {0, 71}},
      {"\x1bOF", false, 3, {0, 79}},
      {"\x1b[4~", false, 4, {0, 79}},
      {"\x1b[5~", false, 4, {0, 73}},
      {"\x1b[6~", false, 4, {0, 81}},
      {"\x1b[2~", false, 4, {0, 82}},
      {"\x1b[3~", false, 4, {0, 83}},
      {"\x1bOP", false, 3, {0, 59}},
      {"\x1bOR", false, 3, {0, 61}},
      {"\x1b[11~", false, 5, {0, 59}},
      {"\x1b[[A", false, 4, {0, 59}},
      {"\x1b[15~", false, 5, {0, 63}},
      {"\x1b[17~", false, 5, {0, 64}},
      {"\x1b[21~", false, 5, {0, 68}},
      {"\x1b[24~", false, 5, {0, 134}},
      {"\x1b[1;5D", false, 6, {0, 115}},  // Ctrl-Left
      {"\x1b[1;2P", false, 6, {0, 84}},   // Shift-F1
      {"\x1b[3;5~", false, 6, {0, 83}},   // Ctrl-Del: plain Del
      {"\x1b[Z", false, 3, {0, 15}},      // Shift-Tab
      {"\x1bOM", false, 3, {13}},         // keypad Enter
      // Sequences we do not know, and late cursor reports, are dropped.
      {"\x1b[99~", false, 5, {}},
      {"\x1b[12;40R", false, 8, {}},
      {"\x1b[?1u", false, 5, {}},
      // An escape that may still go on waits; once nothing came, it is Esc.
      {"\x1b", false, 0, {}},
      {"\x1b", true, 1, {27}},
      {"\x1b[1", false, 0, {}},
      {"\x1b[1", true, 1, {27}},
      {"\x1bO", false, 0, {}},
      {"\x1bx", false, 1, {27}},
      {"\x1b\x1b[A", false, 1, {27}},
  };
  for (const KeyCase& c : cases) {
    DecodedKey key = DecodeKey(c.bytes, c.complete);
    std::vector<int> codes(key.code, key.code + key.count);
    EXPECT_EQ(key.used, c.used) << testing::PrintToString(c.bytes);
    EXPECT_EQ(codes, c.codes) << testing::PrintToString(c.bytes);
  }
}

TEST(ShowControlsTest, MakesEveryOtherControlCharacterVisible) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain C:\\A.TXT", "plain C:\\A.TXT"},
      {"\a\b\t\n\r", "\a\b\t\n\r"},  // the program's own controls
      {"\x1b[2J", "^[[2J"},
      {"\x1b]0;title\a", "^[]0;title\a"},
      {std::string("a\0b", 3), "a^@b"},
      {"\x01\x0b\x0c\x1f\x7f", "^A^K^L^_^?"},
      {"\xc3\xa9\x9b", "\xc3\xa9\x9b"},  // bytes above ASCII are text
  };
  for (const Case& c : cases) {
    std::string scratch;
    EXPECT_EQ(ShowControls(c.text, scratch), c.shown)
        << testing::PrintToString(c.text);
  }
}

TEST(ColumnTrackerTest, FollowsTheCursor) {
  struct Case {
    int width;
    const char* text;
    int column;
  };
  const Case cases[] = {
      {80, "abc", 4},
      {80, "abc\r", 1},
      {80, "ab\b\b\b\b", 1},
      {80, "\t", 9},
      {80, "abcdefgh\t", 17},
      {80, "ab\n", 3},  // a line feed only goes down
      {80, "a\a", 2},
      {80, "^[[2J", 6},              // shown, not acted on
      {80, "\xc3\xa9t\xc3\xa9", 4},  // UTF-8: one column per character
      {10, "0123456789", 1},         // the next character starts a new line
      {10, "0123456789x", 2},
      {10, "0123456789\b", 9},
      {10, "abc\t\t", 10},
  };
  for (const Case& c : cases) {
    ColumnTracker tracker;
    tracker.SetWidth(c.width);
    tracker.Feed(c.text);
    EXPECT_EQ(tracker.Column(), c.column) << testing::PrintToString(c.text);
  }

  // Output processing that makes a line feed CR LF.
  ColumnTracker returning;
  returning.SetLineFeedReturns(true);
  returning.Feed("abc\nde");
  EXPECT_EQ(returning.Column(), 3);
}

TEST(ScreenLineTest, WritesTheLinesAScreenWouldShow) {
  struct Case {
    const char* text;
    const char* lines;
  };
  const Case cases[] = {
      {"abc\rX\n", "Xbc\n"},   {"abc\b\bX\n", "aXc\n"},
      {"\b\bab\n", "ab\n"},    {"a\ab\n", "ab\n"},
      {"abc   \r\n", "abc\n"}, {"a\tb\n", "a       b\n"},
      {"a\nb\n", "a\n b\n"},  // the line feed keeps the column
      {"   \n\n", "\n\n"},     {"12345 bytes\r\n", "12345 bytes\n"},
      // A run written over part of the line, and one that goes past it.
      {"abcd\rXY\n", "XYcd\n"}, {"ab\rWXYZ\n", "WXYZ\n"},
      {"\r512\r1024\r1536 bytes\n", "1536 bytes\n"},
  };
  for (const Case& c : cases) {
    ScreenLine line;
    std::string out;
    line.Write(c.text, out);
    EXPECT_EQ(out, c.lines) << testing::PrintToString(c.text);
    EXPECT_EQ(line.Pending(), "");
  }
}

TEST(ScreenLineTest, KeepsTheUnfinishedLineAndItsColumn) {
  ScreenLine line;
  std::string out;
  line.Write("C:\\A.TXT       1024", out);
  line.Write("\r", out);
  EXPECT_EQ(out, "");
  EXPECT_EQ(line.Column(), 1);
  line.Write("C:\\B.TXT", out);
  EXPECT_EQ(line.Column(), 9);
  line.ClearToEnd();
  EXPECT_EQ(line.Pending(), "C:\\B.TXT");
  line.Write(" ok\r\n", out);
  EXPECT_EQ(out, "C:\\B.TXT ok\n");
}

TEST(ScreenLineTest, RedrawLeavesTheCursorAtTheWritePosition) {
  struct Case {
    const char* text;
    const char* redraw;
  };
  const Case cases[] = {
      {"overwrite ? \a", "\roverwrite ? "},
      {"overwrite ? Yes ?\b\b\b\b\b", "\roverwrite ? Yes ?\b\b\b\b\b"},
      {"done\r\nnext", "\rnext"},
      {"ab\r", "\rab\b\b"},
  };
  for (const Case& c : cases) {
    ScreenLine line;
    std::string out;
    line.Write(c.text, out);
    EXPECT_EQ(line.Redraw(), c.redraw) << testing::PrintToString(c.text);
  }
}

// ---- The console in a pseudo-terminal.

int64_t MonotonicMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

void WriteFully(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// What the body of a run in a child process has: a line to the test, and
// the word to go on.
struct Child {
  int report = -1;
  int go = -1;
  int slave = -1;
  void Tell(std::string_view text) const { WriteFully(report, text); }
  void AwaitGo() const {
    char byte;
    while (read(go, &byte, 1) < 0 && errno == EINTR) {
    }
  }
};

using Body = std::function<int(Child&)>;

// Runs body in a process whose controlling terminal is a new
// pseudo-terminal, as the foreground job under a small job-control parent
// (so that it can be stopped). Everything it waits for has a time limit,
// and the destructor kills what still runs.
class PtyRun {
 public:
  explicit PtyRun(const Body& body, int columns = 0) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    if (columns > 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = static_cast<unsigned short>(columns);
      ioctl(master_, TIOCSWINSZ, &size);
    }
    tcgetattr(slave_, &original_);
    int report[2], go[2], control[2];
    if (pipe(report) != 0 || pipe(go) != 0 || pipe(control) != 0) {
      ADD_FAILURE() << "no pipes";
      return;
    }
    shell_ = fork();
    if (shell_ == 0) {
      close(master_);
      close(report[0]);
      close(go[1]);
      close(control[0]);
      RunShell(body, Child{report[1], go[0], slave_}, control[1]);
    }
    close(report[1]);
    close(go[0]);
    close(control[1]);
    report_ = report[0];
    go_ = go[1];
    control_ = control[0];
    std::string pid;
    if (!ReadFrom(control_, pid, 4, 5000)) {
      ADD_FAILURE() << "the job did not start";
      return;
    }
    memcpy(&job_, pid.data(), sizeof job_);
  }

  ~PtyRun() {
    if (job_ > 0) kill(job_, SIGKILL);
    if (shell_ > 0) {
      kill(shell_, SIGKILL);
      waitpid(shell_, nullptr, 0);
    }
    for (int fd : {master_, slave_, report_, go_, control_}) {
      if (fd >= 0) close(fd);
    }
  }

  pid_t job() const { return job_; }
  const termios& original() const { return original_; }
  termios Modes() const {
    termios modes{};
    tcgetattr(slave_, &modes);
    return modes;
  }
  void SetModes(const termios& modes) { tcsetattr(slave_, TCSANOW, &modes); }
  void Send(std::string_view keys) { WriteFully(master_, keys); }
  void Go() { WriteFully(go_, "g"); }

  // Everything the terminal got so far.
  const std::string& screen() const { return screen_; }
  bool WaitScreen(std::string_view text, int timeout_ms = 3000) {
    int64_t end = MonotonicMs() + timeout_ms;
    while (screen_.find(text) == std::string::npos) {
      if (MonotonicMs() >= end) return false;
      Pump(-1, 10);
    }
    return true;
  }

  // The next line the body tells, without its "\n"; "" on time-out.
  std::string Line(int timeout_ms = 3000) {
    int64_t end = MonotonicMs() + timeout_ms;
    for (;;) {
      size_t at = told_.find('\n');
      if (at != std::string::npos) {
        std::string line = told_.substr(0, at);
        told_.erase(0, at + 1);
        return line;
      }
      if (MonotonicMs() >= end) return "";
      Pump(report_, 10);
    }
  }

  bool WaitStopped(int timeout_ms = 3000) {
    std::string event;
    return ReadFrom(control_, event, 1, timeout_ms) && event == "S";
  }

  // The body's exit code, 128 + the signal that ended it, -1 on time-out.
  int Wait(int timeout_ms = 5000) {
    int64_t end = MonotonicMs() + timeout_ms;
    while (MonotonicMs() < end) {
      int status;
      if (waitpid(shell_, &status, WNOHANG) == shell_) {
        shell_ = -1;
        job_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      Pump(-1, 5);
    }
    return -1;
  }

 private:
  [[noreturn]] static void RunShell(const Body& body, Child child,
                                    int control) {
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    alarm(20);
    setsid();
    ioctl(child.slave, TIOCSCTTY, 0);
    pid_t job = fork();
    if (job == 0) {
      close(control);
      // As an interactive shell starts a job: the screen (standard error)
      // is the terminal too.
      for (int fd = 0; fd <= 2; ++fd) dup2(child.slave, fd);
      setpgid(0, 0);
      for (int i = 0; i < 2000 && tcgetpgrp(child.slave) != getpgrp(); ++i) {
        usleep(1000);
      }
      alarm(15);
      int code = 100;
      try {
        code = body(child);
      } catch (...) {
      }
      _exit(code);
    }
    setpgid(job, job);
    tcsetpgrp(child.slave, job);
    WriteFully(control,
               std::string_view(reinterpret_cast<char*>(&job), sizeof job));
    for (;;) {
      int status;
      if (waitpid(job, &status, WUNTRACED) < 0) {
        if (errno == EINTR) continue;
        _exit(99);
      }
      if (WIFSTOPPED(status)) {
        WriteFully(control, "S");
      } else if (WIFEXITED(status)) {
        _exit(WEXITSTATUS(status));
      } else if (WIFSIGNALED(status)) {
        _exit(128 + WTERMSIG(status));
      }
    }
  }

  // Reads the terminal, and fd when it is not -1, for up to timeout_ms.
  void Pump(int fd, int timeout_ms) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {fd, POLLIN, 0}};
    if (poll(fds, fd >= 0 ? 2 : 1, timeout_ms) <= 0) return;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) screen_.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) {
      ssize_t n = read(fd, buffer, sizeof buffer);
      if (n > 0) told_.append(buffer, static_cast<size_t>(n));
    }
  }

  bool ReadFrom(int fd, std::string& out, size_t count, int timeout_ms) {
    int64_t end = MonotonicMs() + timeout_ms;
    while (out.size() < count && MonotonicMs() < end) {
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      char buffer[8];
      ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - out.size()));
      if (n <= 0) return false;
      out.append(buffer, static_cast<size_t>(n));
    }
    return out.size() == count;
  }

  int master_ = -1;
  int slave_ = -1;
  int report_ = -1;
  int go_ = -1;
  int control_ = -1;
  pid_t shell_ = -1;
  pid_t job_ = -1;
  termios original_{};
  std::string screen_;
  std::string told_;
};

// The settings while a key is awaited: no echo, no line editing, signals
// and output processing as they were.
bool AwaitingKey(const termios& modes) {
  return (modes.c_lflag & (ICANON | ECHO)) == 0 &&
         (modes.c_oflag & OPOST) != 0 && (modes.c_lflag & ISIG) != 0;
}

bool WaitAwaitingKey(const PtyRun& run, int timeout_ms = 3000) {
  int64_t end = MonotonicMs() + timeout_ms;
  while (!AwaitingKey(run.Modes())) {
    if (MonotonicMs() >= end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void ExpectRestored(const PtyRun& run) {
  termios now = run.Modes();
  EXPECT_EQ(now.c_lflag, run.original().c_lflag);
  EXPECT_EQ(now.c_iflag, run.original().c_iflag);
  EXPECT_EQ(now.c_oflag, run.original().c_oflag);
}

TEST(HostConsoleTest, ReadsKeysFromTheTerminal) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    child.Tell("ready\n");
    std::string codes;
    for (;;) {
      uint8_t key = console.ReadKey();
      if (console.BreakRequested()) codes += "break ";
      codes += std::to_string(key) + " ";
      if (key == 'q' || console.BreakRequested()) break;
    }
    child.Tell(codes + "\n");
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  // Typed ahead, DEL would be the terminal's own line editing.
  ASSERT_TRUE(WaitAwaitingKey(run));
  run.Send(
      "\x1b[A\x1bOP\x1b[3~\r\n\x7f"
      "a");
  run.Send("\x1b");  // a lone Esc
  std::this_thread::sleep_for(250ms);
  run.Send("\x1b[");  // a sequence that arrives in two parts
  std::this_thread::sleep_for(20ms);
  run.Send("Bq");
  EXPECT_EQ(run.Line(), "0 72 0 59 0 83 13 13 8 97 27 0 80 113 ");
  EXPECT_EQ(run.Wait(), 0);
}

TEST(HostConsoleTest, CtrlCEndsAWaitForAKey) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    child.Tell("ready\n");
    uint8_t key = console.ReadKey();
    child.Tell(std::to_string(key) +
               (console.BreakRequested() ? " break\n" : "\n"));
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  run.Send("\x03");
  EXPECT_EQ(run.Line(), "0 break");
  EXPECT_EQ(run.Wait(), 0);
}

TEST(HostConsoleTest, CtrlCIsSeenWhileTheProgramOnlyWrites) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    child.Tell("ready\n");
    int64_t end = MonotonicMs() + 5000;
    while (!console.BreakRequested() && MonotonicMs() < end) {
      console.Write("\r12345");
    }
    child.Tell(console.BreakRequested() ? "break\n" : "none\n");
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  ASSERT_TRUE(run.WaitScreen("\r12345"));
  run.Send("\x03");
  EXPECT_EQ(run.Line(), "break");
  EXPECT_EQ(run.Wait(), 0);
}

TEST(HostConsoleTest, WritesAttributesAndLineControlAsTheScreenNeeds) {
  struct Case {
    HostConsole::Options options;
    int columns;
    std::string screen;
  };
  const std::string text = " a\nb\r\n";
  // The terminal's output processing stays on: LF arrives as CR LF.
  const std::string seen = " a\r\nb\r\r\n";
  const Case cases[] = {
      // Nothing before the program's own text: the column is not asked.
      {{true, true}, 0, "\x1b[1mZarnel\x1b[22m" + seen + "\x1b[K#end"},
      {{false, true}, 0, "Zarnel" + seen + "\x1b[K#end"},
      // TERM=dumb: no sequences at all; blanks to the last column but one.
      {{false, false},
       40,
       "Zarnel" + seen + std::string(39, ' ') + std::string(39, '\b') + "#end"},
  };
  for (const Case& c : cases) {
    HostConsole::Options options = c.options;
    PtyRun run(
        [options, &text](Child& child) {
          HostConsole console(options);
          console.SetHighIntensity();
          console.Write("Zarnel");
          console.SetNormalAttribute();
          console.Write(text);
          console.ClearToEndOfLine();
          console.Write("#end");
          console.Flush();
          child.AwaitGo();
          return 0;
        },
        c.columns);
    ASSERT_TRUE(run.WaitScreen("#end"));
    EXPECT_EQ(run.screen(), c.screen);
    run.Go();
    EXPECT_EQ(run.Wait(), 0);
  }
}

TEST(HostConsoleTest, KeepsScreenTextForAtMostAShortWhile) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    console.Write("A");  // the first write goes out at once
    console.Write("B");  // and the next ones wait
    child.Tell("1\n");
    child.AwaitGo();
    std::this_thread::sleep_for(60ms);
    console.Write("C");  // a write after the interval takes all out
    console.Write("D");
    child.Tell("2\n");
    child.AwaitGo();
    std::string many;
    for (int i = 0; i < 3000; ++i) {
      std::string piece = "<";
      piece += std::to_string(i) + ">";
      console.Write(piece);
      many += piece;
    }
    console.Flush();
    console.Write("E");
    child.Tell(std::to_string(many.size()) + "\n");
    child.AwaitGo();
    console.KeyPending();  // looking at the keyboard shows the screen
    child.Tell("3\n");
    child.AwaitGo();
    return 0;
  });
  ASSERT_EQ(run.Line(), "1");
  run.WaitScreen("AB", 100);
  EXPECT_EQ(run.screen(), "A");
  run.Go();
  ASSERT_EQ(run.Line(), "2");
  ASSERT_TRUE(run.WaitScreen("ABC"));
  run.WaitScreen("D", 100);
  EXPECT_EQ(run.screen(), "ABC");
  run.Go();
  std::string size = run.Line();
  ASSERT_TRUE(run.WaitScreen("<2999>"));
  run.WaitScreen("E", 100);
  std::string many = run.screen().substr(run.screen().find('<'));
  EXPECT_EQ(std::to_string(many.size()), size);
  EXPECT_EQ(many.substr(0, 6), "<0><1>");
  run.Go();
  ASSERT_EQ(run.Line(), "3");
  EXPECT_TRUE(run.WaitScreen("<2999>E"));
  run.Go();
  EXPECT_EQ(run.Wait(), 0);
}

TEST(HostConsoleTest, ChangesTheSettingsOnlyWhileAKeyIsAwaited) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    console.Write("x");
    console.Flush();
    child.Tell("ready\n");
    child.AwaitGo();
    uint8_t key = console.ReadKey();
    child.Tell("key " + std::to_string(key) + "\n");
    child.AwaitGo();
    bool pending = console.KeyPending();
    child.Tell(pending ? "pending\n" : "none\n");
    child.AwaitGo();
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  ExpectRestored(run);
  run.Go();
  ASSERT_TRUE(WaitAwaitingKey(run));
  run.Send("k");
  ASSERT_EQ(run.Line(), "key 107");
  ExpectRestored(run);  // before the program shows the answer
  // Keys typed ahead sit in the terminal's line; looking for them finds
  // them and gives the settings back at once.
  run.Send("j");
  run.Go();
  EXPECT_EQ(run.Line(), "pending");
  ExpectRestored(run);
  run.Go();
  EXPECT_EQ(run.Wait(), 0);
  ExpectRestored(run);
}

TEST(HostConsoleTest, LeavesSettingsThatANeighbourMadeDuringTheWait) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    child.Tell("ready\n");
    child.Tell(std::to_string(console.ReadKey()) + "\n");
    child.AwaitGo();
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  ASSERT_TRUE(WaitAwaitingKey(run));
  // Another program on the terminal makes its own settings meanwhile.
  termios theirs = run.original();
  theirs.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
  run.SetModes(theirs);
  run.Send("k");
  ASSERT_EQ(run.Line(), "107");
  EXPECT_EQ(run.Modes().c_lflag, theirs.c_lflag);
  run.Go();
  EXPECT_EQ(run.Wait(), 0);
  EXPECT_EQ(run.Modes().c_lflag, theirs.c_lflag);
}

// SIGTERM, SIGHUP and SIGQUIT stop the wait as a break does and end the
// process by the signal once the console is gone, as the program's end
// does; SIGPIPE ends it at once.
TEST(HostConsoleTest, RestoresTheTerminalWhenASignalEndsTheProgram) {
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    PtyRun run([](Child& child) {
      {
        HostConsole console({});
        child.Tell("ready\n");
        console.ReadKey();
      }
      EndAsInterruptedIfBroken(255);
      return 0;
    });
    ASSERT_EQ(run.Line(), "ready");
    ASSERT_TRUE(WaitAwaitingKey(run));
    kill(run.job(), sig);
    EXPECT_EQ(run.Wait(), 128 + sig) << strsignal(sig);
    ExpectRestored(run);
  }
}

TEST(HostConsoleTest, GivesTheTerminalBackWhileStopped) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    child.Tell("ready\n");
    child.Tell(std::to_string(console.ReadKey()) + "\n");
    return 0;
  });
  ASSERT_EQ(run.Line(), "ready");
  ASSERT_TRUE(WaitAwaitingKey(run));
  run.Send("\x1a");  // Ctrl-Z
  ASSERT_TRUE(run.WaitStopped());
  ExpectRestored(run);
  kill(run.job(), SIGCONT);
  EXPECT_TRUE(WaitAwaitingKey(run));
  run.Send("k");
  EXPECT_EQ(run.Line(), "107");
  EXPECT_EQ(run.Wait(), 0);
  ExpectRestored(run);
}

TEST(HostConsoleTest, KnowsItsOwnTerminal) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    int other = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(other);
    unlockpt(other);
    int other_slave = open(ptsname(other), O_RDWR | O_NOCTTY);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return 1;
    std::string told;
    for (int fd : {tty, child.slave, pipe_fds[0], other_slave, 99}) {
      told += console.IsConsoleFd(fd) ? '1' : '0';
    }
    child.Tell(told + (console.HasTerminal() ? " tty\n" : "\n"));
    return 0;
  });
  EXPECT_EQ(run.Line(), "11000 tty");
  EXPECT_EQ(run.Wait(), 0);
}

// ---- Without a controlling terminal.

struct Detached {
  std::string told;
  std::string errors;  // what reached standard error
  int code = -1;
};

Detached RunWithoutTerminal(const std::function<std::string()>& body) {
  Detached result;
  int told[2], errors[2];
  if (pipe(told) != 0 || pipe(errors) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    alarm(10);
    setsid();
    dup2(errors[1], STDERR_FILENO);
    close(errors[0]);
    close(errors[1]);
    close(told[0]);
    std::string text = body();
    WriteFully(told[1], text);
    _exit(0);
  }
  close(told[1]);
  close(errors[1]);
  for (int fd : {told[0], errors[0]}) {
    std::string& out = fd == told[0] ? result.told : result.errors;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 ||
           (n < 0 && errno == EINTR)) {
      if (n > 0) out.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  }
  int status;
  waitpid(pid, &status, 0);
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TEST(HostConsoleTest, WithoutATerminalWritesScreenLinesToStandardError) {
  Detached run = RunWithoutTerminal([] {
    HostConsole console({});
    std::string told = console.HasTerminal() ? "tty " : "none ";
    console.SetHighIntensity();
    console.Write("Zarnel\x07 1.4\r\n");
    console.SetNormalAttribute();
    console.Write("abc\rX\r\n");
    console.Write("C:\\A.TXT       ");
    told += std::to_string(console.CursorColumn()) + " ";
    console.Write("4096\r");
    console.ClearToEndOfLine();
    console.Write("C:\\A.TXT ok\r\n");
    console.Write("unfinished  ");
    console.Flush();
    told += console.IsConsoleFd(STDERR_FILENO) ? "1" : "0";
    return told;
  });
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.told, "none 16 0");
  EXPECT_EQ(run.errors, "Zarnel 1.4\nXbc\nC:\\A.TXT ok\nunfinished\n");
}

// Counts the screen leaves out must not change what it shows: each script
// runs once with WriteCount and once with every count written out.
TEST(HostConsoleTest, CountsLeftOutLeaveTheLinesOfEveryCount) {
  using Step = std::function<void(HostConsole&, bool)>;
  auto count = [](int64_t n) {
    return Step([n](HostConsole& console, bool each) {
      if (each) {
        console.Write(std::string("\r").append(std::to_string(n)));
      } else {
        console.WriteCount(n);
      }
    });
  };
  auto write = [](std::string text) {
    return Step([text](HostConsole& console, bool) { console.Write(text); });
  };
  auto counts = [&](int64_t from, int64_t to) {
    std::vector<Step> steps;
    for (int64_t n = from; n <= to; n += 1024) steps.push_back(count(n));
    return steps;
  };
  auto join = [](std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  Step column = [](HostConsole& console, bool) {
    console.Write(std::string("[")
                      .append(std::to_string(console.CursorColumn()))
                      .append("]"));
  };
  Step clear = [](HostConsole& console, bool) { console.ClearToEndOfLine(); };
  const std::vector<Step> scripts[] = {
      // A file: the listing line, its counts, the total.
      join({{write("C:\\A.TXT       ")}, counts(1024, 1024 * 1024),
            {write("\r1049000 bytes converted  0.1 s\r\n")}}),
      // A smaller count after a larger one, and the column asked for.
      join({counts(1024, 200 * 1024), {count(5), column, write("\r\n")}}),
      // The line cleared behind a count.
      {write("C:\\LONGNAME.TXT "), count(1024), clear, write("\r\n")},
      // The last count is still on the line at the end.
      join({{write("C:\\B.TXT       ")}, counts(1024, 9 * 1024)}),
  };
  for (const auto& script : scripts) {
    std::string shown[2];
    for (bool each : {false, true}) {
      Detached run = RunWithoutTerminal([&script, each] {
        HostConsole console({});
        for (const Step& step : script) step(console, each);
        return std::string();
      });
      EXPECT_EQ(run.code, 0);
      shown[each] = run.errors;
    }
    EXPECT_FALSE(shown[1].empty());
    EXPECT_EQ(shown[0], shown[1]);
  }
}

TEST(HostConsoleTest, ATerminalGetsTheLatestCountWithinAShortWhile) {
  PtyRun run([](Child& child) {
    HostConsole console({});
    for (int64_t n = 1024; n <= 3000 * 1024; n += 1024) console.WriteCount(n);
    child.Tell("1\n");
    child.AwaitGo();
    std::this_thread::sleep_for(60ms);
    console.WriteCount(3001 * 1024);  // nothing else follows it
    child.Tell("2\n");
    child.AwaitGo();
    return 0;
  });
  ASSERT_EQ(run.Line(), "1");
  // The first count at once; of the 3000 only what was due since.
  ASSERT_TRUE(run.WaitScreen("\r1024"));
  run.WaitScreen("\r3072000", 100);
  EXPECT_LT(run.screen().size(), 3000u) << run.screen().size();
  run.Go();
  ASSERT_EQ(run.Line(), "2");
  EXPECT_TRUE(run.WaitScreen("3073024"));
  run.Go();
  EXPECT_EQ(run.Wait(), 0);
}

TEST(HostConsoleTest, WithoutATerminalNoKeyComesAndNothingWaits) {
  Detached run = RunWithoutTerminal([] {
    HostConsole console({});
    std::string told;
    told += console.KeyPending() ? "pending " : "none ";
    told += console.BreakRequested() ? "break " : "- ";
    told += std::to_string(console.ReadKey());
    told += console.BreakRequested() ? " break" : " -";
    return told;
  });
  EXPECT_EQ(run.told, "none - 0 break");

  Detached interrupted = RunWithoutTerminal([] {
    HostConsole console({});
    raise(SIGINT);
    return std::string(console.BreakRequested() ? "break" : "-");
  });
  EXPECT_EQ(interrupted.told, "break");
}

}  // namespace
}  // namespace zarnel::platform::host

namespace zarnel::platform::host {
namespace {

TEST(CollapseOverwritesTest, TerminalEndsShowingTheSame) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\r1024\r2048\r3072", "\r3072"},
      // Shorter runs leave the longer ones' tails; the cursor ends behind
      // the last run.
      {"abc\r12345\r99\r7", "abc\r79345\r7"},
      {"line\r\n\r1\r22\r333", "line\r\n\r333"},
      {"\r1\r2", "\r1\r2"},                      // too few to gain
      {"x\r1\r2\r3\n", "x\r1\r2\r3\n"},          // the line has ended
      {"\r1\r2\x1b[1m\r3", "\r1\r2\x1b[1m\r3"},  // an attribute inside
      {"\r1\r2\b\r3", "\r1\r2\b\r3"},            // a backspace inside
      {"\r" + std::string(80, 'w') + "\r1\r2",
       "\r" + std::string(80, 'w') + "\r1\r2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CollapseOverwrites(c.in, 80), c.out) << c.in;
  }
}

}  // namespace
}  // namespace zarnel::platform::host
