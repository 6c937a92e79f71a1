/*
 * Forwards console calls to the object that Screen() returns. Writes and key calls then run
 * WatchBreak, so a pending break takes effect there; the attribute, cursor and question calls skip
 * that check.
 */
#include "platform/console.h"

#include "platform/counted_text.h"
#include "platform/machine.h"
#include "platform/termination.h"

namespace zarnel::platform {

void WatchBreak() {
  ScreenKeyboard& screen = Screen();
  if (!screen.BreakRequested()) [[likely]]
    return;
  // Output made while the run is ending comes back through here, and a break still pending would
  // otherwise call Halt a second time.
  if (CurrentEnding().started) return;  // already on the way out
  screen.DiscardKeys();
  screen.ShowBreak();
  Halt(screen.NobodyToAsk() ? kExitNoTerminal : kExitBreak);
}

void ScreenWrite(std::string_view text) {
  Screen().Write(text);
  WatchBreak();
}

// The longest int64_t takes 20 characters with its sign, 21 with the carriage return, so 24 are
// enough.
void ScreenKeyboard::WriteCount(int64_t count) {
  CountedText<24> text("\r");
  text.Append(DecimalText(count).view());
  Write(text.view());
}

void ScreenCount(int64_t count) {
  Screen().WriteCount(count);
  WatchBreak();
}

void HighIntensity() { Screen().SetHighIntensity(); }
void NormalAttribute() { Screen().SetNormalAttribute(); }
int CursorColumn() { return Screen().CursorColumn(); }
void ClearToEndOfLine() { Screen().ClearToEndOfLine(); }

bool KeyPending() {
  bool pending = Screen().KeyPending();
  WatchBreak();
  return pending;
}

void BeginQuestion() { Screen().BeginQuestion(); }
void EndQuestion() { Screen().EndQuestion(); }

uint8_t ReadKey() {
  // Flushed first so that text still held back is on the screen before the wait for a key.
  Screen().Flush();
  uint8_t key = Screen().ReadKey();
  WatchBreak();
  return key;
}

}  // namespace zarnel::platform
