#ifndef ZARNEL_SUPPORT_CONSOLE_DOS_H_
#define ZARNEL_SUPPORT_CONSOLE_DOS_H_

#include <cstdint>

#include "platform/text_stream.h"

namespace zarnel::support {

// The device information word of a DOS handle; kNoDeviceInfo on failure.
constexpr uint16_t kNoDeviceInfo = 0xFFFF;
uint16_t DeviceInfo(uint16_t handle);
bool StdinRedirected();
bool StdoutRedirected();
// Rebinds standard output, then standard input, to their DOS handles when
// DOS has redirected them.
void BindStandardStreams();
// Start-up: BIOS output, a fresh line, and DOS 3.0 or later (else exit 255).
void CheckDosVersion();
// Start-up: opens the ConsoleChannel.
void OpenConsoleChannel();
// An output stream bound to the screen, never redirected.
platform::TextStream& ConsoleChannel();

}  // namespace zarnel::support

#endif  // ZARNEL_SUPPORT_CONSOLE_DOS_H_
