#include "platform/console.h"

#include "platform/runtime.h"

namespace zarnel::platform {

void StartConsole() {
  Runtime& rt = Rt();
  BindConsole(rt.input);
  OpenRead(rt.input);
  BindConsole(rt.output);
  OpenWrite(rt.output);
}

void WatchBreak() {
  Machine& m = Dos();
  if (!m.BreakRequested()) [[likely]]
    return;
  if (Rt().ending) return;  // already on the way out
  m.DiscardKeys();
  m.ScreenWrite("^C\r\n");
  Halt(kExitBreak);
}

void ScreenWrite(std::string_view text) {
  Dos().ScreenWrite(text);
  WatchBreak();
}

void HighIntensity() { Dos().SetHighIntensity(); }
void NormalAttribute() { Dos().SetNormalAttribute(); }
int CursorColumn() { return Dos().CursorColumn(); }
void ClearToEndOfLine() { Dos().ClearToEndOfLine(); }

bool KeyPending() {
  bool pending = Dos().KeyPending();
  WatchBreak();
  return pending;
}

uint8_t ReadKey() {
  Dos().FlushScreen();
  uint8_t key = Dos().ReadKey();
  WatchBreak();
  return key;
}

}  // namespace zarnel::platform
