#ifndef ZARNEL_DRIVER_ELAPSED_H_
#define ZARNEL_DRIVER_ELAPSED_H_

#include <cstdint>

namespace zarnel::driver {

// A time of day as DOS reports it.
struct ClockReading {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

void ReadClock(ClockReading& reading);
// Elapsed hundredths from start to now, modulo one day: 0..8,639,999.
// Integer hundredths keep the arithmetic exact.
int32_t ElapsedHundredths(ClockReading start, ClockReading now);
// The same in seconds.
double ElapsedSeconds(ClockReading start, ClockReading now);
// Reads the clock; tenths since start, a half rounding up: 0..864,000.
int32_t ElapsedTenths(const ClockReading& start);
// " S.T seconds" and a line end on the ConsoleChannel.
void ReportElapsed(const ClockReading& start);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_ELAPSED_H_
