#ifndef ZARNEL_DRIVER_ELAPSED_H_
#define ZARNEL_DRIVER_ELAPSED_H_

#include <cstdint>

#include "platform/dos_services.h"

namespace zarnel::driver {

using platform::ClockReading;

void ReadClock(ClockReading& reading);
// Elapsed hundredths from start to now, modulo one day: 0..8,639,999.
// Integer hundredths keep the arithmetic exact.
int32_t ElapsedHundredths(ClockReading start, ClockReading now);
// Reads the clock; tenths since start, a half rounding up: 0..864,000.
int32_t ElapsedTenths(const ClockReading& start);
// " S.T seconds" and a line end on the ConsoleChannel.
void ReportElapsed(const ClockReading& start);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_ELAPSED_H_
