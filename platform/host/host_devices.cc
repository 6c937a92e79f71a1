/*
 * Opens the host's counterpart of a DOS device and builds the information word for a handle.
 */
#include "platform/host/host_devices.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/dos_services.h"
#include "platform/host/descriptors.h"

namespace zarnel::platform::host {

int OpenDeviceFd(Device device, uint8_t access) {
  int flags = OpenFlagsOf(access);
  int fd = -1;
  if (device == Device::kNul) {
    fd = OpenRetry("/dev/null", flags);
  } else if (device == Device::kCon) {
    fd = OpenRetry("/dev/tty", flags | O_NOCTTY);
    // Without a terminal the screen is standard error.
    if (fd < 0 && access == 1) fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  }
  // Still -1 for a device other than kNul and kCon, with no call made and errno untouched.
  return fd;
}

uint16_t DeviceInfoWord(Device device, uint8_t drive, bool written) {
  switch (device) {
    case Device::kNul:
      return kNulInfo;
    case Device::kCon:
      return kDevConsole;
    default:
      // The flag is inverted: it is set until the first write.
      return uint16_t(drive | (written ? 0 : kDevNotWritten));
  }
}

}  // namespace zarnel::platform::host
