#include "platform/host/terminal_signals.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>

namespace zarnel::platform::host {

struct TerminalSignals::Saved {
  int sig;
  struct sigaction ours;
  struct sigaction action;
};

namespace {

// Shared with the signal handlers: one console per process.
volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_interrupted = 0;  // the break came from Ctrl-C
volatile sig_atomic_t g_break_echoed = 0;  // and the terminal showed "^C"
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_ending = 0;  // SIGTERM, SIGHUP or SIGQUIT came
volatile sig_atomic_t g_want_raw = 0;  // a key is awaited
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

bool SameModes(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

// Async-signal-safe. Settings that somebody else made while we waited (a
// pager, a second question of another program) are theirs to undo: ours
// go back only while they are still in effect.
void RestoreTerminal() {
  if (!g_raw) return;
  g_raw = 0;
  termios now{};
  if (tcgetattr(g_tty, &now) == 0 && !SameModes(now, g_ours)) return;
  tcsetattr(g_tty, TCSANOW, &g_saved);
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

void OnInterrupt(int, siginfo_t* info, void*) {
  int saved_errno = errno;
  // The terminal's own key (not a kill) with the user's settings, which
  // echo control characters: the terminal has shown "^C" itself.
  termios now{};
  if (!g_break && info && info->si_code == SI_KERNEL && g_tty >= 0 &&
      !g_raw && tcgetattr(g_tty, &now) == 0 && (now.c_lflag & ECHO) &&
      (now.c_lflag & ECHOCTL))
    g_break_echoed = 1;
  g_break = 1;
  g_interrupted = 1;
  Wake();
  errno = saved_errno;
}

// SIGTERM, SIGHUP, SIGQUIT: the run stops as at a break, so that what the
// screen reported converted is settled and the file under way loses its
// temporary file; the process then ends by the signal. A second one ends
// it at once.
void OnSettlingSignal(int sig) {
  int saved_errno = errno;
  if (g_ending) {
    RestoreTerminal();
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
    return;
  }
  g_ending = sig;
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

// Blocks the signals whose handlers change the terminal's settings, and
// SIGTTOU with ttou; the mask before goes to old.
void BlockTerminalSignals(bool ttou, sigset_t& old) {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kEndingSignals) sigaddset(&block, sig);
  sigaddset(&block, SIGTSTP);
  sigaddset(&block, SIGCONT);
  if (ttou) sigaddset(&block, SIGTTOU);
  sigprocmask(SIG_BLOCK, &block, &old);
}

void (*g_shut_down)() = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

void AtExit() {
  if (g_shut_down) g_shut_down();
}

void OnTerminate() {
  if (g_shut_down) g_shut_down();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

TerminalSignals::TerminalSignals() = default;
TerminalSignals::~TerminalSignals() = default;

void TerminalSignals::Install(int sig, void (*handler)(int),
                              bool only_if_default, bool restart) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // So that restoring the terminal from the background goes through.
  sigaddset(&action.sa_mask, SIGTTOU);
  action.sa_flags = restart ? SA_RESTART : 0;
  Install(sig, action, only_if_default);
}

void TerminalSignals::Install(int sig, struct sigaction action,
                              bool only_if_default) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  // A signal ignored at start stays ignored (nohup, background jobs), and
  // a handler somebody else installed stays theirs.
  if (old.sa_handler == SIG_IGN) return;
  if (only_if_default && old.sa_handler != SIG_DFL) return;
  if (sig == SIGTSTP) g_stop_action = action;
  if (sigaction(sig, &action, &old) == 0) {
    saved_actions_.push_back({sig, action, old});
  }
}

void TerminalSignals::Start(void (*shut_down)()) {
  g_break = 0;
  g_interrupted = 0;
  g_break_echoed = 0;
  g_ending = 0;
  g_shut_down = shut_down;
  // Not restarted: a read that waits for a pipe or a device then returns
  // with EINTR, and its caller can look at the break flag.
  struct sigaction interrupt {};
  interrupt.sa_sigaction = OnInterrupt;
  sigemptyset(&interrupt.sa_mask);
  sigaddset(&interrupt.sa_mask, SIGTTOU);
  interrupt.sa_flags = SA_SIGINFO;
  Install(SIGINT, interrupt, false);
  struct sigaction settle = interrupt;
  settle.sa_flags = 0;
  settle.sa_handler = OnSettlingSignal;
  for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) Install(sig, settle, true);
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(AtExit);
    g_previous_terminate = std::set_terminate(OnTerminate);
  }
}

void TerminalSignals::WatchResize() { Install(SIGWINCH, OnResize, true); }

void TerminalSignals::SetKeyboard(int tty, int wake) {
  g_tty = tty;
  g_wake = wake;
}

// A neighbour in the pipeline may have changed the settings since the
// last question: ours are made from them anew.
void TerminalSignals::AwaitKeys() {
  if (!key_handlers_) {
    key_handlers_ = true;
    for (int sig : kEndingSignals) Install(sig, OnEndingSignal, true);
    Install(SIGTSTP, OnStop, true);
    Install(SIGCONT, OnContinue, true);
  }
  if (g_raw) return;
  if (tcgetattr(g_tty, &g_saved) != 0) return;
  g_ours = g_saved;
  g_ours.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN);
  g_ours.c_cc[VMIN] = 1;
  g_ours.c_cc[VTIME] = 0;
  // A signal in between would find our settings in effect and not know.
  sigset_t old;
  BlockTerminalSignals(false, old);
  g_want_raw = 1;
  // From the background this stops us until the user brings us back, which
  // is what a question needs.
  if (tcsetattr(g_tty, TCSANOW, &g_ours) == 0) {
    tcgetattr(g_tty, &g_ours);  // as the terminal took them
    g_raw = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

void TerminalSignals::StopAwaiting() {
  if (!g_want_raw && !g_raw) return;
  // SIGTTOU too: restoring from the background must go through.
  sigset_t old;
  BlockTerminalSignals(true, old);
  g_want_raw = 0;
  RestoreTerminal();
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool TerminalSignals::OurSettingsInEffect() const { return g_raw != 0; }

void TerminalSignals::Stop() {
  for (auto it = saved_actions_.rbegin(); it != saved_actions_.rend(); ++it) {
    // Only where nobody replaced our handler since.
    struct sigaction now {};
    if (sigaction(it->sig, nullptr, &now) == 0 && now.sa_handler == it->ours.sa_handler) {
      sigaction(it->sig, &it->action, nullptr);
    }
  }
  saved_actions_.clear();
  g_wake = -1;
  g_tty = -1;
}

bool TerminalSignals::BreakRequested() { return g_break != 0; }

bool TerminalSignals::BreakEchoed() { return g_break_echoed != 0; }

int TerminalSignals::EndingSignal() { return g_ending; }

void TerminalSignals::RequestBreak(bool from_ctrl_c) {
  g_break = 1;
  if (from_ctrl_c) g_interrupted = 1;
}

bool TerminalSignals::TakeResized() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void EndAsInterruptedIfBroken(int exit_code) {
  int sig = g_ending;
  if (sig == 0) {
    if (exit_code != 255 || !g_interrupted) return;
    sig = SIGINT;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, sig);
  raise(sig);
  sigprocmask(SIG_UNBLOCK, &ending, nullptr);
}

}  // namespace zarnel::platform::host
