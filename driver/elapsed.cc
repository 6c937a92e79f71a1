/*
 * Times a piece of work by two readings of the time of day and shows the difference in seconds and
 * tenths.
 */
#include "driver/elapsed.h"

#include "platform/runtime.h"
#include "support/console_dos.h"

namespace zarnel::driver {

void ReadClock(ClockReading& reading) { reading = platform::Dos().Clock(); }

int32_t ElapsedHundredths(ClockReading start, ClockReading now) {
  int32_t d1 = now.hundredths - start.hundredths;
  if (d1 < 0) {
    d1 += 100;
    ++start.second;
  }
  int32_t d2 = now.second - start.second;
  if (d2 < 0) {
    d2 += 60;
    ++start.minute;
  }
  int32_t d3 = now.minute - start.minute;
  if (d3 < 0) {
    d3 += 60;
    ++start.hour;
  }
  int32_t d4 = now.hour - start.hour;
  int32_t e = d1 + 100 * (d2 + 60 * d3 + 3600 * d4);
  // Borrows can raise start.hour to 24: 23:59:59.90 to 0:00:00.10 gives 20 - 8640000, and the day
  // added here leaves 20.
  if (now.hour < start.hour) e += 8640000;
  return e;
}

int32_t ElapsedTenths(const ClockReading& start) {
  ClockReading now;
  ReadClock(now);
  // 14 hundredths give 1 tenth, 15 give 2.
  return (ElapsedHundredths(start, now) + 5) / 10;
}

void ReportElapsed(const ClockReading& start) {
  if (platform::CurrentRun().quiet) return;
  platform::TextStream& console = support::ConsoleChannel();
  int32_t t = ElapsedTenths(start);
  // One write: the screen is a device, and each write costs it a pass.
  platform::CountedText<40> text(" ");
  text.Append(platform::DecimalText(t / 10));
  text.Append('.');
  text.Append(platform::DecimalText(t % 10));
  text.Append(" seconds");
  platform::WriteLine(console, text.view());
  platform::CheckIo();
}

}  // namespace zarnel::driver
