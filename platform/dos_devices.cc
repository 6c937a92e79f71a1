/*
 * Tells device names from file names by the part before the first dot, compared in upper case.
 */
#include "platform/dos_devices.h"

#include <string>

#include "platform/dos_names.h"

namespace zarnel::platform {

Device DeviceOf(std::string_view name) {
  // Without a dot the whole name is kept. No directory is cut off here, so name has to be the last
  // component alone.
  std::string_view typed = name.substr(0, name.find('.'));
  if (typed.size() > 4) return Device::kNone;  // no device name is longer
  std::string base;
  for (char c : typed) base += AsciiUpper(c);
  if (base == "NUL") return Device::kNul;
  if (base == "CON") return Device::kCon;
  static constexpr std::string_view kOthers[] = {
      "PRN", "AUX", "COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
  for (std::string_view other : kOthers)
    if (base == other) return Device::kOther;
  return Device::kNone;
}

}  // namespace zarnel::platform
