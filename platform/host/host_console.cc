#include "platform/host/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <exception>
#include <string>
#include <vector>

#include "platform/host/console_model.h"
#include "platform/host/descriptors.h"

namespace zarnel::platform::host {

namespace {

constexpr int64_t kFlushIntervalNs = 30'000'000;
constexpr int kEscapeWaitMs = 100;
constexpr int kCursorWaitMs = 100;
// Beyond this the screen text goes out at once (filter output to screen).
constexpr size_t kMaxKept = 64 * 1024;

// Shared with the signal handlers: one console per process.
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_want_raw = 0;  // the console holds the terminal
volatile sig_atomic_t g_raw = 0;       // and our settings are in effect
int g_tty = -1;
int g_wake = -1;  // write end of the pipe that wakes a waiting ReadKey
termios g_saved{};
termios g_ours{};
struct sigaction g_stop_action {};

// Signals whose default ends the process: we restore and re-raise them.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGTERM, SIGPIPE, SIGALRM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGABRT,
                                  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};

bool InForeground() { return tcgetpgrp(g_tty) == getpgrp(); }

// Async-signal-safe.
void RestoreTerminal() {
  if (!g_raw) return;
  tcsetattr(g_tty, TCSANOW, &g_saved);
  g_raw = 0;
}

// Async-signal-safe. Only in the foreground: from the background it would
// stop the process (SIGTTOU) or take the terminal from the shell.
void ReapplyTerminal() {
  if (g_want_raw && !g_raw && InForeground() &&
      tcsetattr(g_tty, TCSANOW, &g_ours) == 0) {
    g_raw = 1;
  }
}

void Wake() {
  if (g_wake >= 0) {
    char byte = 0;
    ssize_t ignored = write(g_wake, &byte, 1);
    (void)ignored;
  }
}

void OnInterrupt(int) {
  int saved_errno = errno;
  g_break = 1;
  Wake();
  errno = saved_errno;
}

void OnEndingSignal(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);  // delivered when the handler returns
}

void OnStop(int) {
  int saved_errno = errno;
  RestoreTerminal();
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stops here until SIGCONT
  sigaction(SIGTSTP, &g_stop_action, nullptr);
  // An orphaned process group is not stopped at all: take the terminal back.
  ReapplyTerminal();
  errno = saved_errno;
}

void OnContinue(int) {
  int saved_errno = errno;
  ReapplyTerminal();
  g_resized = 1;
  errno = saved_errno;
}

void OnResize(int) { g_resized = 1; }

int64_t NowNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n =
        RetryAfterSignal([&] { return write(fd, text.data(), text.size()); });
    if (n <= 0) return;  // the screen is gone; nothing to tell it
    text.remove_prefix(static_cast<size_t>(n));
  }
}

int TerminalWidth(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

// ReadTerminal results besides a count of bytes.
constexpr int kTimedOut = 0;
constexpr int kInterrupted = -1;
constexpr int kGone = -2;

void AtExit();
std::terminate_handler g_previous_terminate = nullptr;
void OnTerminate();

}  // namespace

struct HostConsole::Impl {
  Options options;
  int tty = -1;
  int wake_read = -1;
  int wake_write = -1;
  bool high = false;
  ColumnTracker column;  // with a terminal
  ScreenLine line;       // without one
  std::string kept;      // screen text not handed to the terminal yet
  int64_t last_flush = 0;
  std::string in;  // bytes from the terminal not decoded yet
  std::deque<uint8_t> keys;
  struct Saved {
    int sig;
    void (*ours)(int);
    struct sigaction action;
  };
  std::vector<Saved> saved_actions;
  bool shut_down = false;

  void Install(int sig, void (*handler)(int), bool only_if_default,
               bool restart = true);
  void Flush();
  void Shutdown();
  void EnsureRaw();
  int ReadTerminal(int timeout_ms);
  void Decode(bool complete);
  void SeedColumn();
  void RefreshWidth();
};

namespace {

HostConsole::Impl* g_console = nullptr;

void AtExit() {
  if (g_console) g_console->Shutdown();
}

void OnTerminate() {
  if (g_console) g_console->Shutdown();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

void HostConsole::Impl::Install(int sig, void (*handler)(int),
                                bool only_if_default, bool restart) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // So that restoring the terminal from the background goes through.
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = restart ? SA_RESTART : 0;
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  // A signal ignored at start stays ignored (nohup, background jobs), and
  // a handler somebody else installed stays theirs.
  if (old.sa_handler == SIG_IGN) return;
  if (only_if_default && old.sa_handler != SIG_DFL) return;
  if (sig == SIGTSTP) g_stop_action = action;
  if (sigaction(sig, &action, &old) == 0) {
    saved_actions.push_back({sig, handler, old});
  }
}

void HostConsole::Impl::Flush() {
  if (tty < 0 || kept.empty()) return;
  // A running count overwrites itself thousands of times between two
  // flushes; the terminal needs only what it will show.
  kept = CollapseOverwrites(kept, column.Width());
  WriteAll(tty, kept);
  kept.clear();
  last_flush = NowNs();
}

void HostConsole::Impl::Shutdown() {
  if (shut_down) return;
  shut_down = true;
  if (tty >= 0) {
    if (high && options.attributes) kept += "\x1b[22m";
    Flush();
    g_want_raw = 0;
    sigset_t ttou;
    sigset_t old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    RestoreTerminal();
    sigprocmask(SIG_SETMASK, &old, nullptr);
  } else {
    std::string rest = line.Pending();
    if (!rest.empty()) WriteAll(STDERR_FILENO, rest + "\n");
  }
}

void HostConsole::Impl::EnsureRaw() {
  // From the background this stops us until the user brings us back, which
  // is what a question needs.
  if (g_want_raw && !g_raw && tcsetattr(tty, TCSANOW, &g_ours) == 0) {
    g_raw = 1;
  }
}

void HostConsole::Impl::RefreshWidth() {
  if (!g_resized) return;
  g_resized = 0;
  column.SetWidth(TerminalWidth(tty));
}

// Waits up to timeout_ms (-1: no limit) for bytes from the terminal and
// keeps them in `in`.
int HostConsole::Impl::ReadTerminal(int timeout_ms) {
  pollfd fds[2] = {{tty, POLLIN, 0}, {wake_read, POLLIN, 0}};
  int ready = poll(fds, 2, timeout_ms);
  if (ready < 0) return errno == EINTR ? kInterrupted : kGone;
  if (ready == 0) return kTimedOut;
  if (fds[1].revents != 0) {
    char drain[64];
    while (read(wake_read, drain, sizeof drain) > 0) {
    }
    return kInterrupted;
  }
  char buffer[256];
  ssize_t n = read(tty, buffer, sizeof buffer);
  if (n > 0) {
    in.append(buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return kInterrupted;
  return kGone;
}

void HostConsole::Impl::Decode(bool complete) {
  size_t start = 0;
  while (start < in.size()) {
    DecodedKey key = DecodeKey(std::string_view(in).substr(start), complete);
    if (key.used == 0) break;
    start += key.used;
    if (key.count == 1 && key.code[0] == 3) {
      g_break = 1;  // Ctrl-C as a byte, when the terminal sends no signal
      continue;
    }
    for (int i = 0; i < key.count; ++i) keys.push_back(key.code[i]);
  }
  in.erase(0, start);
}

void HostConsole::Impl::SeedColumn() {
  WriteAll(tty, "\x1b[6n");
  int64_t deadline = NowNs() + int64_t{kCursorWaitMs} * 1'000'000;
  for (;;) {
    int64_t left_ms = (deadline - NowNs()) / 1'000'000;
    if (left_ms <= 0) return;
    int got = ReadTerminal(static_cast<int>(left_ms));
    if (got == kGone || got == kTimedOut) return;
    if (got > 0) {
      int found = TakeCursorReport(in);
      if (found > 0) {
        column.SetColumn(found);
        return;
      }
    }
  }
}

HostConsole::HostConsole(const Options& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& c = *impl_;
  c.options = options;
  g_break = 0;
  g_console = impl_.get();

  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0 && tcgetattr(fd, &g_saved) != 0) {
    close(fd);
    fd = -1;
  }
  // Not restarted: a read that waits for a pipe or a device then returns
  // with EINTR, and its caller can look at the break flag.
  c.Install(SIGINT, OnInterrupt, false, false);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(AtExit);
    g_previous_terminate = std::set_terminate(OnTerminate);
  }
  if (fd < 0) return;

  c.tty = fd;
  g_tty = fd;
  int pipe_fds[2];
  if (pipe(pipe_fds) == 0) {
    for (int end : pipe_fds) {
      fcntl(end, F_SETFD, FD_CLOEXEC);
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    c.wake_read = pipe_fds[0];
    c.wake_write = pipe_fds[1];
    g_wake = c.wake_write;
  }

  g_ours = g_saved;
  // Ctrl-C, Ctrl-\ and Ctrl-Z keep their signals; keys come byte by byte
  // without echo; CR, LF, BS and BEL reach the screen as written.
  g_ours.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  g_ours.c_lflag |= ISIG;
  g_ours.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
  g_ours.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  g_ours.c_cc[VMIN] = 1;
  g_ours.c_cc[VTIME] = 0;

  for (int sig : kEndingSignals) c.Install(sig, OnEndingSignal, true);
  c.Install(SIGTSTP, OnStop, true);
  c.Install(SIGCONT, OnContinue, true);
  c.Install(SIGWINCH, OnResize, true);

  g_want_raw = 1;
  ReapplyTerminal();
  c.column.SetWidth(TerminalWidth(fd));
  if (g_raw && options.escapes) c.SeedColumn();
}

HostConsole::~HostConsole() {
  Impl& c = *impl_;
  c.Shutdown();
  for (auto it = c.saved_actions.rbegin(); it != c.saved_actions.rend(); ++it) {
    // Only where nobody replaced our handler since.
    struct sigaction now {};
    if (sigaction(it->sig, nullptr, &now) == 0 && now.sa_handler == it->ours) {
      sigaction(it->sig, &it->action, nullptr);
    }
  }
  g_wake = -1;
  g_tty = -1;
  if (c.wake_read >= 0) close(c.wake_read);
  if (c.wake_write >= 0) close(c.wake_write);
  if (c.tty >= 0) close(c.tty);
  g_console = nullptr;
}

bool HostConsole::HasTerminal() const { return impl_->tty >= 0; }

bool HostConsole::IsConsoleFd(int fd) const {
  int tty = impl_->tty;
  if (tty < 0 || !isatty(fd)) return false;
  struct stat a;
  struct stat b;
  if (fstat(fd, &a) == 0 && fstat(tty, &b) == 0 && a.st_rdev == b.st_rdev) {
    return true;  // "/dev/tty" itself
  }
  pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

void HostConsole::Write(std::string_view text) {
  Impl& c = *impl_;
  if (c.tty < 0) {
    std::string lines;
    c.line.Write(text, lines);
    if (!lines.empty()) WriteAll(STDERR_FILENO, lines);
    return;
  }
  c.RefreshWidth();
  c.column.Feed(text);
  c.kept.append(text);
  if (c.kept.size() >= kMaxKept)
    c.kept = CollapseOverwrites(c.kept, c.column.Width());
  if (c.kept.size() >= kMaxKept || NowNs() - c.last_flush >= kFlushIntervalNs) {
    c.Flush();
  }
}

void HostConsole::SetHighIntensity() {
  Impl& c = *impl_;
  c.high = true;
  if (c.tty >= 0 && c.options.attributes) c.kept += "\x1b[1m";
}

void HostConsole::SetNormalAttribute() {
  Impl& c = *impl_;
  c.high = false;
  if (c.tty >= 0 && c.options.attributes) c.kept += "\x1b[22m";
}

int HostConsole::CursorColumn() {
  Impl& c = *impl_;
  if (c.tty < 0) return c.line.Column();
  c.RefreshWidth();
  return c.column.Column();
}

void HostConsole::ClearToEndOfLine() {
  Impl& c = *impl_;
  if (c.tty < 0) {
    c.line.ClearToEnd();
    return;
  }
  if (c.options.escapes) {
    c.kept += "\x1b[K";
    return;
  }
  // Blanks up to the last column but one, so that nothing wraps.
  c.RefreshWidth();
  int count = c.column.Width() - c.column.Column();
  if (count <= 0) return;
  c.kept.append(static_cast<size_t>(count), ' ');
  c.kept.append(static_cast<size_t>(count), '\b');
}

bool HostConsole::KeyPending() {
  Impl& c = *impl_;
  if (c.tty < 0) return false;
  c.Flush();
  if (!c.keys.empty()) return true;
  c.EnsureRaw();
  c.Decode(false);
  while (c.keys.empty()) {
    // An unfinished escape sequence gets its ~100 ms to become a key.
    int got = c.ReadTerminal(c.in.empty() ? 0 : kEscapeWaitMs);
    if (got > 0) {
      c.Decode(false);
    } else if (got == kTimedOut && !c.in.empty()) {
      c.Decode(true);
    } else {
      break;
    }
  }
  return !c.keys.empty();
}

uint8_t HostConsole::ReadKey() {
  Impl& c = *impl_;
  if (c.tty < 0) {
    g_break = 1;  // nobody can answer: stop as Ctrl-Break does
    return 0;
  }
  c.Flush();
  for (;;) {
    if (!c.keys.empty()) {
      uint8_t key = c.keys.front();
      c.keys.pop_front();
      return key;
    }
    if (g_break) return 0;
    c.EnsureRaw();
    c.Decode(false);
    if (!c.keys.empty()) continue;
    int got = c.ReadTerminal(c.in.empty() ? -1 : kEscapeWaitMs);
    if (got == kTimedOut) {
      c.Decode(true);
    } else if (got == kGone) {
      g_break = 1;  // the terminal hung up: nothing will answer
      return 0;
    }
  }
}

void HostConsole::DiscardKeys() {
  Impl& c = *impl_;
  c.keys.clear();
  c.in.clear();
  if (c.tty >= 0) tcflush(c.tty, TCIFLUSH);
}

bool HostConsole::BreakRequested() { return g_break != 0; }

void HostConsole::Flush() { impl_->Flush(); }

}  // namespace zarnel::platform::host
