/*
 * Checks the time between two clock readings in two forms: exact hundredths from
 * ElapsedHundredths, and the line ReportElapsed writes, rounded to tenths of a second. The start
 * is passed in, while the end of the reported span comes from the simulated clock, so the clock is
 * set before the guarded run begins.
 */
#include "driver/elapsed.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/console_dos.h"

namespace zarnel::driver {
namespace {

struct ElapsedCase {
  ClockReading start;
  ClockReading now;
  int32_t hundredths;
  const char* report;
};

class ElapsedTest : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedTest, ExactHundredthsAndRoundedReport) {
  const ElapsedCase& c = GetParam();
  EXPECT_EQ(ElapsedHundredths(c.start, c.now), c.hundredths);

  platform::sim::SimMachine m;
  m.SetClock({c.now.hour, c.now.minute, c.now.second, c.now.hundredths});
  platform::RunGuarded(m, [&] {
    platform::StartConsole();
    support::OpenConsoleChannel();
    ReportElapsed(c.start);
  });
  EXPECT_EQ(m.ScreenLog(), std::string(c.report) + "\r\n");
}

// A reading earlier than the start counts as the next day: 12:00:00.50 to 12:00:00.49 is -1 +
// 8640000 = 8639999. Halves round up, so 1235 hundredths give 12.4 while 1234 give 12.3.
INSTANTIATE_TEST_SUITE_P(
    Clock, ElapsedTest,
    ::testing::Values(
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 0, 0}, 0, " 0.0 seconds"},
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 0, 4}, 4, " 0.0 seconds"},
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 0, 5}, 5, " 0.1 seconds"},
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 0, 70}, 70, " 0.7 seconds"},
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 12, 34}, 1234, " 12.3 seconds"},
        ElapsedCase{{10, 0, 0, 0}, {10, 0, 12, 35}, 1235, " 12.4 seconds"},
        ElapsedCase{{10, 59, 59, 99}, {11, 0, 0, 0}, 1, " 0.0 seconds"},
        ElapsedCase{{23, 59, 59, 99}, {0, 0, 0, 0}, 1, " 0.0 seconds"},
        ElapsedCase{{23, 0, 0, 0}, {1, 0, 0, 5}, 720005, " 7200.1 seconds"},
        ElapsedCase{
            {12, 0, 0, 50}, {12, 0, 0, 49}, 8639999, " 86400.0 seconds"},
        ElapsedCase{
            {0, 0, 0, 0}, {23, 59, 59, 95}, 8639995, " 86400.0 seconds"}));

}  // namespace
}  // namespace zarnel::driver
