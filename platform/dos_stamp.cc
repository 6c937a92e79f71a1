/*
 * Converts between separate date and time fields and one 32-bit stamp; the year sits in the top
 * bits, so later times give larger numbers.
 */
#include "platform/dos_stamp.h"

namespace zarnel::platform {

uint32_t PackStamp(const DosDateTime& t) {
  if (t.year < 1980) return kFirstStamp;
  if (t.year > 2107) return kLastStamp;
  uint32_t date =
      uint32_t(t.year - 1980) << 9 | uint32_t(t.month) << 5 | uint32_t(t.day);
  uint32_t time =
      uint32_t(t.hour) << 11 | uint32_t(t.minute) << 5 | uint32_t(t.second / 2);
  return date << 16 | time;
}

bool UnpackStamp(uint32_t stamp, DosDateTime& t) {
  t.year = int(stamp >> 25) + 1980;
  t.month = int((stamp >> 21) & 15);
  t.day = int((stamp >> 16) & 31);
  t.hour = int((stamp >> 11) & 31);
  t.minute = int((stamp >> 5) & 63);
  t.second = int(stamp & 31) * 2;
  // The fields are already stored when this check runs, so t changes even on false.
  return t.month >= 1 && t.month <= 12 && t.day != 0 && t.hour <= 23 &&
         t.minute <= 59 && t.second <= 59;
}

}  // namespace zarnel::platform
