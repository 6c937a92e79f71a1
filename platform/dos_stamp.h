#ifndef ZARNEL_PLATFORM_DOS_STAMP_H_
#define ZARNEL_PLATFORM_DOS_STAMP_H_

#include <cstdint>

namespace zarnel::platform {

// A file's date and time as DOS keeps it, packed into 32 bits: the time in
// the low 16 (hour, minute, seconds / 2), the date in the high 16 (years
// since 1980, month, day).
struct DosDateTime {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// 1 January 1980, 0:00, and 31 December 2107, 23:59:58: the range a stamp
// can hold.
constexpr uint32_t kFirstStamp = uint32_t{(1 << 5) | 1} << 16;
constexpr uint32_t kLastStamp = (uint32_t{127} << 25) | (12 << 21) |
                                (31 << 16) | (23 << 11) | (59 << 5) | 29;

// A time before 1980 packs as kFirstStamp, one after 2107 as kLastStamp;
// odd seconds round down.
uint32_t PackStamp(const DosDateTime& t);

// False for a stamp that names no time (month 0, minute 60, ...).
bool UnpackStamp(uint32_t stamp, DosDateTime& t);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_DOS_STAMP_H_
