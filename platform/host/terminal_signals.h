#ifndef ZARNEL_PLATFORM_HOST_TERMINAL_SIGNALS_H_
#define ZARNEL_PLATFORM_HOST_TERMINAL_SIGNALS_H_

#include <signal.h>

#include <vector>

namespace zarnel::platform::host {

// The console's signals and the keyboard terminal's settings, for the one
// console a process has: Ctrl-C is a break, echo and line editing are off
// only while a key is awaited, and the user's settings come back on every
// way out (an ending signal, a stop, exit, std::terminate).
class TerminalSignals {
 public:
  TerminalSignals();
  ~TerminalSignals();  // Stop() is the caller's, at the moment it chooses
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // Clears the break and catches Ctrl-C. At exit and on std::terminate,
  // shut_down runs (it may be called again later).
  void Start(void (*shut_down)());
  // Catches window size changes for TakeResized.
  void WatchResize();
  // The keyboard's terminal, and the write end of the pipe that wakes a
  // waiting read on a break.
  void SetKeyboard(int tty, int wake);
  // Echo and line editing off for a wait, the rest of the user's settings
  // as they are now.
  void AwaitKeys();
  // The user's settings back, if ours are still in effect.
  void StopAwaiting();
  // True while our settings are in effect.
  bool OurSettingsInEffect() const;
  // Puts back the handlers nobody replaced since and forgets the keyboard.
  // The descriptors given to SetKeyboard may be closed after this.
  void Stop();

  static bool BreakRequested();
  // True when the break came from the terminal's key, which the terminal
  // showed as "^C" itself.
  static bool BreakEchoed();
  // SIGTERM, SIGHUP or SIGQUIT, when one stopped the run (it is a break
  // too); 0 otherwise.
  static int EndingSignal();
  // from_ctrl_c: the break may end the process by SIGINT.
  static void RequestBreak(bool from_ctrl_c);
  // True once after the window's size may have changed.
  static bool TakeResized();

 private:
  void Install(int sig, void (*handler)(int), bool only_if_default,
               bool restart = true);
  void Install(int sig, struct sigaction action, bool only_if_default);

  struct Saved;
  std::vector<Saved> saved_actions_;
  bool key_handlers_ = false;
};

// After the console is gone: a run that Ctrl-C (SIGINT) ended with code 255
// ends the process by SIGINT, so that the shell sees an interrupted program
// and stops a loop; one that SIGTERM, SIGHUP or SIGQUIT stopped ends by that
// signal. Returns in every other case.
void EndAsInterruptedIfBroken(int exit_code);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_TERMINAL_SIGNALS_H_
