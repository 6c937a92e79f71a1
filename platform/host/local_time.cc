/*
 * Converts between the host's seconds and packed DOS stamps by way of broken-down local time.
 * Stamps of files and of the present share StampOfTime and the per-thread cache in LocalTime;
 * TimeOfStamp goes back through mktime, past that cache.
 */
#include "platform/host/local_time.h"

#include "platform/dos_stamp.h"

namespace zarnel::platform::host {
namespace {

uint32_t StampOfTime(time_t t) {
  struct tm tm;
  if (!LocalTime(t, tm)) return kFirstStamp;
  DosDateTime d;
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  return PackStamp(d);
}

}  // namespace

bool LocalTime(time_t t, struct tm& out) {
  // Two: the clock's second and the files' second take turns in a batch.
  struct Known {
    bool valid = false;
    time_t t = 0;
    struct tm tm {};
  };
  thread_local Known known[2];
  thread_local int next = 0;
  for (const Known& k : known) {
    if (k.valid && k.t == t) {
      out = k.tm;
      return true;
    }
  }
  if (!localtime_r(&t, &out)) return false;
  // Replaces the entry stored longer ago, however recently it was hit; a failed conversion is not
  // stored.
  known[next] = {true, t, out};
  next ^= 1;
  return true;
}

uint32_t StampOf(const struct stat& st) { return StampOfTime(st.st_mtime); }

uint32_t NowStamp() { return StampOfTime(time(nullptr)); }

bool TimeOfStamp(uint32_t stamp, struct timespec& ts) {
  DosDateTime d;
  if (!UnpackStamp(stamp, d)) return false;
  struct tm tm {};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  // Negative: mktime itself works out whether daylight saving time held at that date.
  tm.tm_isdst = -1;
  time_t t = mktime(&tm);
  if (t == time_t(-1)) return false;
  ts.tv_sec = t;
  ts.tv_nsec = 0;
  return true;
}

}  // namespace zarnel::platform::host
