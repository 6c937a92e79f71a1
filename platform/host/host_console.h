#ifndef ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_
#define ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/screen_keyboard.h"

namespace zarnel::platform::host {

// The console on a POSIX host. The screen is standard error: on a terminal
// it gets attributes, clear to end of line and the overwriting count;
// otherwise the lines a screen would show. The keyboard is the controlling
// terminal, whose settings are changed only while a key is awaited.
class HostConsole : public ScreenKeyboard {
 public:
  struct Options {
    bool attributes = true;  // false for NO_COLOR or TERM=dumb
    // false for TERM=dumb: no escape sequence at all; clear to end of line
    // by blanks and backspaces.
    bool escapes = true;
  };
  explicit HostConsole(const Options& options);
  ~HostConsole() override;  // hands the screen over, restores the terminal
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  // True when there is a keyboard: a controlling terminal.
  bool HasTerminal() const;
  // True when fd is the keyboard's terminal.
  bool IsConsoleFd(int fd) const;
  // True when fd is the terminal the screen is on.
  bool IsScreenFd(int fd) const;
  // To be called before anything is written to fd by another way than the
  // screen: when fd reaches the screen's terminal, what the screen keeps
  // goes out first.
  void HandOverBefore(int fd);

  void Write(std::string_view text) override;
  // Kept until something else is written, the line is asked about or the
  // terminal is due its next look; a later count replaces it unseen.
  void WriteCount(int64_t count) override;
  void SetHighIntensity() override;
  void SetNormalAttribute() override;
  int CursorColumn() override;  // counted from 1
  void ClearToEndOfLine() override;
  bool KeyPending() override;
  // Without a terminal: sets the break flag, returns 0.
  uint8_t ReadKey() override;
  void DiscardKeys() override;
  bool BreakRequested() override;
  // Echo and line editing go off before the question reaches the terminal
  // and stay off until its answer is taken.
  void BeginQuestion() override;
  void EndQuestion() override;
  // Without a terminal, says that nobody could be asked.
  void ShowBreak() override;
  bool NobodyToAsk() override;
  void Flush() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_
