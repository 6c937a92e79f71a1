#ifndef ZARNEL_PLATFORM_HOST_HOST_DEVICES_H_
#define ZARNEL_PLATFORM_HOST_HOST_DEVICES_H_

#include <cstdint>

#include "platform/dos_devices.h"

// The DOS devices on the host: NUL is /dev/null, CON the terminal.
namespace zarnel::platform::host {

// A descriptor for device opened with a DOS access code, or -1: the others
// are not ready.
int OpenDeviceFd(Device device, uint8_t access);

// The device information word of a handle open on device, or of a disk
// file on drive (0 for A) when device is kNone.
uint16_t DeviceInfoWord(Device device, uint8_t drive, bool written);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DEVICES_H_
