#ifndef ZARNEL_PLATFORM_CONSOLE_H_
#define ZARNEL_PLATFORM_CONSOLE_H_

#include <cstdint>
#include <string_view>

namespace zarnel::platform {

// The console service: the screen and keyboard as the program uses them,
// with the Ctrl-Break watch after every write and every key read.

// Ctrl-Break pending: discard the keys, "^C" and a line end, exit 255.
void WatchBreak();
void ScreenWrite(std::string_view text);
// A carriage return and count, as the screen chooses to show it.
void ScreenCount(int64_t count);
void HighIntensity();
void NormalAttribute();
int CursorColumn();
void ClearToEndOfLine();
bool KeyPending();
uint8_t ReadKey();
// Around a question: from before it is drawn until its answer is taken.
void BeginQuestion();
void EndQuestion();

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_CONSOLE_H_
