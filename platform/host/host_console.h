#ifndef ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_
#define ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/screen_keyboard.h"

namespace zarnel::platform::host {

// The console on a POSIX host: the controlling terminal when there is one,
// otherwise standard error written as the lines a screen would show.
class HostConsole : public ScreenKeyboard {
 public:
  struct Options {
    bool attributes = true;  // false for NO_COLOR or TERM=dumb
    // false for TERM=dumb: no cursor query, and clear to end of line by
    // blanks and backspaces instead of "\x1b[K".
    bool escapes = true;
  };
  explicit HostConsole(const Options& options);
  ~HostConsole() override;  // restores the terminal
  HostConsole(const HostConsole&) = delete;
  HostConsole& operator=(const HostConsole&) = delete;

  bool HasTerminal() const;
  // True when fd is the terminal this console uses.
  bool IsConsoleFd(int fd) const;

  void Write(std::string_view text) override;
  void SetHighIntensity() override;
  void SetNormalAttribute() override;
  int CursorColumn() override;  // counted from 1
  void ClearToEndOfLine() override;
  bool KeyPending() override;
  // Without a terminal: sets the break flag, returns 0.
  uint8_t ReadKey() override;
  void DiscardKeys() override;
  bool BreakRequested() override;
  void Flush() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_CONSOLE_H_
