#ifndef ZARNEL_PLATFORM_DOS_CODES_H_
#define ZARNEL_PLATFORM_DOS_CODES_H_

#include <cstdint>

namespace zarnel::platform {

// DOS error codes that only the machines give; those the program names
// itself are in dos_services.h.
using DosError = uint16_t;
constexpr DosError kInsufficientMemory = 8;
constexpr DosError kInvalidAccess = 12;
constexpr DosError kInvalidDrive = 15;
constexpr DosError kNotSameDevice = 17;
constexpr DosError kReadFault = 161;

// Handles 0 to 4 are the standard ones; file handles start above them and
// at most kMaxOpenFiles are open at once.
constexpr uint16_t kFirstFileHandle = 5;
constexpr int kMaxOpenFiles = 20;

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_DOS_CODES_H_
