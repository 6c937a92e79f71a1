#ifndef ZARNEL_PLATFORM_SCREEN_KEYBOARD_H_
#define ZARNEL_PLATFORM_SCREEN_KEYBOARD_H_

#include <cstdint>
#include <string_view>

namespace zarnel::platform {

// The screen and the keyboard, never redirected, and the Ctrl-Break flag.
class ScreenKeyboard {
 public:
  virtual ~ScreenKeyboard() = default;

  virtual void Write(std::string_view text) = 0;
  // The running count: a carriage return and count in decimal. A screen
  // may show only the latest of a run of counts, so long as what it shows
  // in the end is what writing each of them would leave.
  virtual void WriteCount(int64_t count);
  virtual void SetHighIntensity() = 0;
  virtual void SetNormalAttribute() = 0;
  virtual int CursorColumn() = 0;  // counted from 1
  virtual void ClearToEndOfLine() = 0;
  virtual void UseBiosOutput() {}
  virtual bool KeyPending() = 0;
  virtual uint8_t ReadKey() = 0;  // waits; extended keys as 0, then code
  virtual void DiscardKeys() = 0;
  virtual bool BreakRequested() = 0;
  // A question is about to be drawn: the keys typed from now until
  // EndQuestion are its answer's (a terminal echoes none of them).
  virtual void BeginQuestion() {}
  virtual void EndQuestion() {}
  // Ctrl-Break seen: "^C" and a line end, unless the keyboard showed it.
  virtual void ShowBreak() { Write("^C\r\n"); }
  // The break came from a key wanted where nobody can answer.
  virtual bool NobodyToAsk() { return false; }
  // Hands whatever the screen keeps to the terminal (before a key is read
  // and at the end).
  virtual void Flush() {}
};

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_SCREEN_KEYBOARD_H_
