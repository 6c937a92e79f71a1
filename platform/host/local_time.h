#ifndef ZARNEL_PLATFORM_HOST_LOCAL_TIME_H_
#define ZARNEL_PLATFORM_HOST_LOCAL_TIME_H_

#include <sys/stat.h>
#include <time.h>

#include <cstdint>

// DOS stamps to and from the host's times, in local time as DOS shows them.
namespace zarnel::platform::host {

// localtime_r, remembering the last second asked for: a batch asks for
// the same few seconds thousands of times. False when t has no local time.
bool LocalTime(time_t t, struct tm& out);

// The stamp of a file's modification time.
uint32_t StampOf(const struct stat& st);
uint32_t NowStamp();
// False when the stamp names no time or no local time.
bool TimeOfStamp(uint32_t stamp, struct timespec& ts);

// A file's full modification time.
inline struct timespec MtimeOf(const struct stat& st) {
#ifdef __APPLE__
  return st.st_mtimespec;
#else
  return st.st_mtim;
#endif
}

// A file's times in nanoseconds, to tell a change the seconds hide.
inline int64_t MtimeNs(const struct stat& st) {
  struct timespec t = MtimeOf(st);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}
inline int64_t CtimeNs(const struct stat& st) {
#ifdef __APPLE__
  struct timespec t = st.st_ctimespec;
#else
  struct timespec t = st.st_ctim;
#endif
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_LOCAL_TIME_H_
