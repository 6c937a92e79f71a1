/*
 * Finds out whether DOS has redirected standard input or output and rebinds those streams to their
 * handles, leaving a stream that was not redirected as it was. It also holds the start-up steps
 * that check the DOS version and open a separate channel to the screen. Stream errors met on the
 * way end the run through CheckIo.
 */
#include "support/console_dos.h"

#include "platform/console.h"
#include "platform/runtime.h"

namespace zarnel::support {

using platform::CurrentRun;
using platform::Dos;

uint16_t DeviceInfo(uint16_t handle) {
  uint16_t info = 0;
  if (Dos().DeviceInfo(handle, info) != platform::kOk) return kNoDeviceInfo;
  return info;
}

bool StdinRedirected() {
  // A failed query gives 0xFFFF, which has both tested bits set, so a handle DOS cannot describe
  // counts as not redirected.
  uint16_t info = DeviceInfo(0);
  return !((info & platform::kDevCharacter) &&
           (info & platform::kDevConsoleIn));
}

bool StdoutRedirected() {
  uint16_t info = DeviceInfo(1);
  return !((info & platform::kDevCharacter) &&
           (info & platform::kDevConsoleOut));
}

void BindStandardStreams() {
  if (StdoutRedirected()) {
    platform::Bind(CurrentRun().output, "");
    platform::OpenWrite(CurrentRun().output);
    platform::CheckIo();
  }
  if (StdinRedirected()) {
    platform::Bind(CurrentRun().input, "");
    platform::OpenRead(CurrentRun().input);
    platform::CheckIo();
  }
}

void CheckDosVersion() {
  platform::Screen().UseBiosOutput();
  platform::TextStream& out = CurrentRun().output;
  if (platform::CursorColumn() != 1) {
    platform::WriteOutputLine();
  }
  platform::DosVersion v = Dos().Version();
  if (v.major >= 3) return;
  platform::WriteOutputLine("This program needs DOS version 3.0 or higher\a");
  platform::Write(out, "(you are using version ");
  platform::WriteNumber(out, v.major);
  platform::Write(out, ".");
  platform::WriteNumber(out, v.minor);
  platform::WriteLine(out, ")");
  // An error while writing the message ends the run with its own number instead of 255.
  platform::CheckIo();
  platform::Halt(255);
}

void OpenConsoleChannel() {
  platform::TextStream& channel = ConsoleChannel();
  platform::BindConsole(channel);
  platform::OpenWrite(channel);
  platform::CheckIo();
}

platform::TextStream& ConsoleChannel() { return CurrentRun().console_channel; }

}  // namespace zarnel::support
