#ifndef ZARNEL_PLATFORM_HOST_CONSOLE_MODEL_H_
#define ZARNEL_PLATFORM_HOST_CONSOLE_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shown_text.h"

// The parts of the host console that need no terminal: where the cursor
// stands, the screen line written to a log, and the decoding of keys.
namespace zarnel::platform::host {

// Text for the screen with the control characters that are not meant as
// such made visible ("^[" for ESC, "^?" for DEL), so that a name or a
// setting can never act on the terminal. The program's own controls pass:
// BEL, BS, TAB, LF and CR. Gives text itself when nothing had to change,
// otherwise the shown form, built in scratch.
std::string_view ShowControls(std::string_view text, std::string& scratch);
using platform::AppendCaretForm;

// The cursor column of a terminal, from the bytes written to it (after
// ShowControls). A character in the last column leaves the cursor there
// until the next one wraps, as terminals do; the column reported then is
// 1, where the next character goes. A line feed goes down only, unless the
// terminal's output processing turns it into CR LF.
class ColumnTracker {
 public:
  void SetWidth(int width) { width_ = width > 0 ? width : 80; }
  void SetLineFeedReturns(bool returns) { line_feed_returns_ = returns; }
  void Feed(std::string_view text);
  int Column() const { return wrap_pending_ ? 1 : column_; }
  int Width() const { return width_; }

 private:
  int width_ = 80;
  int column_ = 1;
  bool wrap_pending_ = false;
  bool line_feed_returns_ = false;
};

// The screen line as a log shows it: a carriage return brings the write
// position back so that later text overwrites, a backspace moves it back,
// the bell is not written, a line feed hands the line over without its
// trailing blanks. The line does not wrap.
class ScreenLine {
 public:
  // Appends each line that text completes, with "\n", to out.
  void Write(std::string_view text, std::string& out);
  // Cuts the line at the write position; the position stays.
  void ClearToEnd();
  int Column() const { return static_cast<int>(position_) + 1; }
  // The unfinished line as it stands, trailing blanks trimmed.
  std::string Pending() const;
  // Text that draws the unfinished line on a terminal from its first
  // column and leaves the cursor at the write position.
  std::string Redraw() const;

 private:
  std::string line_;
  size_t position_ = 0;
};

// DOS key codes for the first key in bytes read from a terminal.
struct DecodedKey {
  size_t used = 0;           // bytes taken; 0: an unfinished escape sequence
  int count = 0;             // codes in code: 0 (a sequence we drop), 1 or 2
  uint8_t code[2] = {0, 0};  // an extended key is 0 and its scan code
};

// With complete false an escape sequence that may still go on gives used 0;
// with complete true (nothing more came in time) a lone escape is key 27.
DecodedKey DecodeKey(std::string_view bytes, bool complete);

// Text for the terminal that leaves it showing exactly what text would:
// a last line made of runs that each return to its start ("\r1024\r2048")
// becomes the run that covers them all and the cursor put where the last
// one left it. Only plain printable runs shorter than width are merged.
std::string CollapseOverwrites(std::string_view text, int width);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_CONSOLE_MODEL_H_
