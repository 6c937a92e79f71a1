#ifndef ZARNEL_PLATFORM_DOS_DEVICES_H_
#define ZARNEL_PLATFORM_DOS_DEVICES_H_

#include <cstdint>
#include <string_view>

namespace zarnel::platform {

// The DOS devices a name can stand for. A device is found by the name's
// base alone, in any directory and with any extension ("C:\TXT\NUL.TXT").
enum class Device {
  kNone,   // a file name
  kNul,    // NUL: reads nothing, takes everything
  kCon,    // CON: the console
  kOther,  // PRN, AUX, COM1-4, LPT1-3: hardware no machine here has
};

Device DeviceOf(std::string_view name);

// True for CON, NUL, PRN, AUX, COM1..4 and LPT1..3, with any extension.
inline bool IsDeviceName(std::string_view name) {
  return DeviceOf(name) != Device::kNone;
}

// Device information words.
constexpr uint16_t kDevNotWritten = 0x0040;    // a disk file not written yet
constexpr uint16_t kNulInfo = 0x8084;          // NUL
constexpr uint16_t kOtherDeviceInfo = 0x80C0;  // a character device
// A disk file's word is its drive (0 for A); a redirection is a file on C:.
constexpr uint16_t kFileOnDriveCInfo = 0x0002;

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_DOS_DEVICES_H_
