#include "platform/host/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>

#include "platform/counted_text.h"
#include "platform/host/console_model.h"
#include "platform/host/descriptors.h"
#include "platform/host/terminal_signals.h"
#include "platform/host/test_pause.h"

namespace zarnel::platform::host {

namespace {

constexpr int kScreen = STDERR_FILENO;
constexpr int64_t kFlushIntervalNs = 30'000'000;
constexpr int kEscapeWaitMs = 100;
// Beyond this the screen text goes out at once (filter output to screen).
constexpr size_t kMaxKept = 64 * 1024;
// The most whole lines a log or pipe gets in one write: what a pipe takes
// in one piece, so that runs sharing it never cut each other's lines.
constexpr size_t kLogPiece = 4096;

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

bool IsControllingTerminal(int fd) {
  pid_t session = tcgetsid(fd);
  return session != -1 && session == getsid(0);
}

// "/dev/tty" has a device of its own: it is the same terminal as every
// descriptor of the controlling terminal.
bool SameTerminal(int a, int b) {
  if (!isatty(a) || !isatty(b)) return false;
  struct stat sa;
  struct stat sb;
  if (fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev) {
    return true;
  }
  return IsControllingTerminal(a) && IsControllingTerminal(b);
}

bool SameFile(int a, int b) {
  struct stat sa;
  struct stat sb;
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// ReadTerminal results besides a count of bytes.
constexpr int kTimedOut = 0;
constexpr int kInterrupted = -1;
constexpr int kGone = -2;

}  // namespace

struct HostConsole::Impl {
  Options options;
  int tty = -1;  // the keyboard: the controlling terminal
  int wake_read = -1;
  int wake_write = -1;
  bool screen_tty = false;          // the screen is a terminal
  bool screen_is_keyboard = false;  // and it is the keyboard's
  bool high = false;
  ColumnTracker column;  // when the screen is a terminal
  // The screen line, kept when the screen is not the keyboard's terminal:
  // the log's lines, and a question drawn on the keyboard's terminal.
  ScreenLine line;
  bool keep_line = false;
  bool mirroring = false;  // a question's line is shown on the keyboard too
  std::string kept;        // screen text not handed to the terminal yet
  std::string scratch;
  std::string lines;  // the lines one write completes, kept for its buffer
  std::string logged;  // whole lines for a screen that is no terminal
  int64_t last_flush = 0;
  // The running count not yet put on the screen: nobody sees a count that
  // the next one covers, so it is formatted only when it may be seen.
  int64_t count = 0;
  bool count_pending = false;
  // Standard output is the screen's terminal, or its very file: -1 until
  // asked.
  int8_t out_on_screen_tty = -1;
  int8_t out_is_screen_file = -1;
  std::string in;  // bytes from the terminal not decoded yet
  std::deque<uint8_t> keys;
  TerminalSignals signals;
  bool question = false;       // between BeginQuestion and EndQuestion
  bool nobody_to_ask = false;  // a key was wanted without any terminal
  bool shut_down = false;

  void Append(std::string_view text);
  void ShowCount();
  void Flush();
  void Log(std::string_view done);
  void WriteLogged();
  void Shutdown();
  void ShowQuestion();
  void Mirror(std::string_view text);
  int ReadTerminal(int timeout_ms);
  void Decode(bool complete);
  void RefreshWidth();
};

namespace {

// One console per process; what the screen keeps goes out on every way out.
HostConsole::Impl* g_console = nullptr;

void ShutDownConsole() {
  if (g_console) g_console->Shutdown();
}

}  // namespace

void HostConsole::Impl::ShowCount() {
  if (!count_pending) return;
  count_pending = false;
  CountedText<24> text("\r");
  text.Append(DecimalText(count).view());
  Append(text.view());
}

// Where the screen is a log or a pipe, its whole lines go out together,
// at most every 30 ms (the first at once), one piece never longer than a
// pipe takes whole, and all before a key is read and at the end.
void HostConsole::Impl::Log(std::string_view done) {
  if (logged.size() + done.size() > kLogPiece) WriteLogged();
  logged.append(done);
  if (logged.size() >= kLogPiece || NowNs() - last_flush >= kFlushIntervalNs)
    WriteLogged();
}

void HostConsole::Impl::WriteLogged() {
  if (logged.empty()) return;
  WriteAll(kScreen, logged);
  logged.clear();
  last_flush = NowNs();
}

void HostConsole::Impl::Flush() {
  ShowCount();
  WriteLogged();
  if (!screen_tty || kept.empty()) return;
  // A running count overwrites itself thousands of times between two
  // flushes; the terminal needs only what it will show.
  kept = CollapseOverwrites(kept, column.Width());
  WriteAll(kScreen, kept);
  kept.clear();
  last_flush = NowNs();
}

void HostConsole::Impl::Shutdown() {
  if (shut_down) return;
  shut_down = true;
  ShowCount();
  if (screen_tty) {
    if (high && options.attributes) kept += "\x1b[22m";
    Flush();
  } else {
    std::string rest = line.Pending();
    if (!rest.empty()) logged += rest + "\n";
    WriteLogged();
  }
  if (mirroring) WriteAll(tty, "\r\n");
  signals.StopAwaiting();
}

// The screen is elsewhere (a log, /dev/null): the line that asks is drawn
// on the keyboard's terminal, and what follows on it until the line ends.
void HostConsole::Impl::ShowQuestion() {
  if (screen_is_keyboard || mirroring || tty < 0) return;
  mirroring = true;
  std::string text = line.Redraw();
  // Whatever the line held before goes first.
  if (options.escapes) text.insert(1, "\x1b[K");
  WriteAll(tty, text);
}

void HostConsole::Impl::Mirror(std::string_view text) {
  WriteAll(tty, text);
  if (text.find('\n') != std::string_view::npos) mirroring = false;
}

void HostConsole::Impl::RefreshWidth() {
  if (!TerminalSignals::TakeResized()) return;
  column.SetWidth(TerminalWidth(kScreen));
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
      // Ctrl-C as a byte, when the terminal sends no signal.
      TerminalSignals::RequestBreak(true);
      continue;
    }
    for (int i = 0; i < key.count; ++i) keys.push_back(key.code[i]);
  }
  in.erase(0, start);
}

HostConsole::HostConsole(const Options& options)
    : impl_(std::make_unique<Impl>()) {
  Impl& c = *impl_;
  c.options = options;
  g_console = impl_.get();
  c.signals.Start(ShutDownConsole);

  termios screen_modes{};
  c.screen_tty = tcgetattr(kScreen, &screen_modes) == 0;
  if (c.screen_tty) {
    c.column.SetWidth(TerminalWidth(kScreen));
    c.column.SetLineFeedReturns((screen_modes.c_oflag & OPOST) &&
                                (screen_modes.c_oflag & ONLCR));
    c.signals.WatchResize();
  }

  int fd = open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  termios modes{};
  if (fd >= 0 && tcgetattr(fd, &modes) != 0) {
    close(fd);
    fd = -1;
  }
  c.screen_is_keyboard = c.screen_tty && fd >= 0 && SameTerminal(kScreen, fd);
  c.keep_line = !c.screen_is_keyboard;
  if (fd < 0) return;

  c.tty = fd;
  int pipe_fds[2];
  if (pipe(pipe_fds) == 0) {
    for (int end : pipe_fds) {
      fcntl(end, F_SETFD, FD_CLOEXEC);
      fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    c.wake_read = pipe_fds[0];
    c.wake_write = pipe_fds[1];
  }
  c.signals.SetKeyboard(c.tty, c.wake_write);
}

HostConsole::~HostConsole() {
  Impl& c = *impl_;
  c.Shutdown();
  c.signals.Stop();
  if (c.wake_read >= 0) close(c.wake_read);
  if (c.wake_write >= 0) close(c.wake_write);
  if (c.tty >= 0) close(c.tty);
  g_console = nullptr;
}

bool HostConsole::HasTerminal() const { return impl_->tty >= 0; }

bool HostConsole::IsConsoleFd(int fd) const {
  int tty = impl_->tty;
  return tty >= 0 && SameTerminal(fd, tty);
}

bool HostConsole::IsScreenFd(int fd) const {
  return impl_->screen_tty && SameTerminal(fd, kScreen);
}

void HostConsole::HandOverBefore(int fd) {
  Impl& c = *impl_;
  // Asked once for standard output, which is written every 32 KiB and is
  // not moved under the run.
  auto asked = [fd](int8_t& known, bool (*ask)(int, int)) {
    if (fd != 1) return ask(fd, kScreen);
    if (known < 0) known = ask(fd, kScreen) ? 1 : 0;
    return known == 1;
  };
  if ((c.count_pending || !c.kept.empty()) && c.screen_tty &&
      asked(c.out_on_screen_tty, SameTerminal))
    c.Flush();
  // A log that is also the output (2>&1) gets its lines in their place.
  if (!c.logged.empty() && asked(c.out_is_screen_file, SameFile))
    c.WriteLogged();
}

void HostConsole::Impl::Append(std::string_view text) {
  std::string_view shown = ShowControls(text, scratch);
  if (keep_line) {
    lines.clear();
    line.Write(shown, lines);
    if (!screen_tty && !lines.empty()) Log(lines);
  }
  if (mirroring) Mirror(shown);
  if (!screen_tty) return;
  RefreshWidth();
  column.Feed(shown);
  kept.append(shown);
  if (kept.size() >= kMaxKept) kept = CollapseOverwrites(kept, column.Width());
  if (kept.size() >= kMaxKept || NowNs() - last_flush >= kFlushIntervalNs) {
    Flush();
  }
}

void HostConsole::Write(std::string_view text) {
  Impl& c = *impl_;
  c.ShowCount();
  c.Append(text);
}

void HostConsole::WriteCount(int64_t count) {
  Impl& c = *impl_;
  // A smaller count has fewer digits at times: what the larger one left
  // must be on the line first.
  if (c.count_pending && count < c.count) c.ShowCount();
  c.count = count;
  c.count_pending = true;
  // Where nobody watches the line as it changes (a log, NUL), the count
  // waits for whatever comes next.
  if (c.screen_tty && NowNs() - c.last_flush >= kFlushIntervalNs) c.Flush();
  // The lines of a log wait no longer while a long file is converted.
  if (!c.logged.empty() && NowNs() - c.last_flush >= kFlushIntervalNs)
    c.WriteLogged();
}

void HostConsole::SetHighIntensity() {
  Impl& c = *impl_;
  c.ShowCount();
  c.high = true;
  if (c.screen_tty && c.options.attributes) c.kept += "\x1b[1m";
}

void HostConsole::SetNormalAttribute() {
  Impl& c = *impl_;
  c.ShowCount();
  c.high = false;
  if (c.screen_tty && c.options.attributes) c.kept += "\x1b[22m";
}

int HostConsole::CursorColumn() {
  Impl& c = *impl_;
  c.ShowCount();
  if (!c.screen_tty) return c.line.Column();
  c.RefreshWidth();
  return c.column.Column();
}

void HostConsole::ClearToEndOfLine() {
  Impl& c = *impl_;
  c.ShowCount();
  if (c.keep_line) c.line.ClearToEnd();
  if (c.mirroring) {
    // A question wiped from its line's start is over.
    if (c.options.escapes) WriteAll(c.tty, "\x1b[K");
    if (c.line.Column() == 1) c.mirroring = false;
  }
  if (!c.screen_tty) return;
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
  c.Decode(false);
  // Keys typed ahead wait in the terminal's line until line editing is off.
  c.signals.AwaitKeys();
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
  if (!c.question) c.signals.StopAwaiting();
  return !c.keys.empty();
}

uint8_t HostConsole::ReadKey() {
  Impl& c = *impl_;
  if (c.tty < 0) {
    // Nobody can answer: stop as Ctrl-Break does.
    c.nobody_to_ask = true;
    TerminalSignals::RequestBreak(false);
    return 0;
  }
  c.Flush();
  c.ShowQuestion();
  for (;;) {
    if (!c.keys.empty()) {
      // A key outside a question: the user's settings are back before the
      // program shows it.
      if (!c.question) c.signals.StopAwaiting();
      uint8_t key = c.keys.front();
      c.keys.pop_front();
      return key;
    }
    if (TerminalSignals::BreakRequested()) {
      c.signals.StopAwaiting();
      return 0;
    }
    c.Decode(false);
    if (!c.keys.empty()) continue;
    c.signals.AwaitKeys();
    int got = c.ReadTerminal(c.in.empty() ? -1 : kEscapeWaitMs);
    if (got == kTimedOut) {
      c.Decode(true);
    } else if (got == kGone) {
      // The terminal hung up: nothing will answer.
      TerminalSignals::RequestBreak(false);
    }
  }
}

void HostConsole::DiscardKeys() {
  Impl& c = *impl_;
  c.keys.clear();
  c.in.clear();
  // Keys typed at a question; the terminal's own line is the shell's.
  if (c.signals.OurSettingsInEffect()) tcflush(c.tty, TCIFLUSH);
}

bool HostConsole::BreakRequested() { return TerminalSignals::BreakRequested(); }

void HostConsole::BeginQuestion() {
  PauseAt("before-question");
  Impl& c = *impl_;
  if (c.tty < 0) return;
  c.question = true;
  c.signals.AwaitKeys();
}

void HostConsole::EndQuestion() {
  PauseAt("after-question");
  Impl& c = *impl_;
  c.question = false;
  c.signals.StopAwaiting();
}

void HostConsole::ShowBreak() {
  Impl& c = *impl_;
  // Nobody typed a key: no "^C", only the line ended.
  if (TerminalSignals::EndingSignal()) {
    if (CursorColumn() != 1) Write("\r\n");
    return;
  }
  if (c.nobody_to_ask) {
    if (CursorColumn() != 1) Write("\r\n");
    Write(
        "zarnel: no terminal to ask on (no /dev/tty): nothing was "
        "overwritten, the file is kept as it was\r\n");
    return;
  }
  // The terminal's "^C" is on the screen already; a log still gets one.
  bool shown = TerminalSignals::BreakEchoed() && c.screen_is_keyboard;
  Write(shown ? "\r\n" : "^C\r\n");
}

bool HostConsole::NobodyToAsk() { return impl_->nobody_to_ask; }

void HostConsole::Flush() { impl_->Flush(); }

}  // namespace zarnel::platform::host