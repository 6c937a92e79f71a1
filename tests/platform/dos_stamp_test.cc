/*
 * Checks that times pack into 32-bit DOS stamps, with years out of range clamped to the first or
 * last stamp, and that stamps whose fields name no real time are refused.
 */
#include "platform/dos_stamp.h"

#include <gtest/gtest.h>

namespace zarnel::platform {
namespace {

TEST(DosStampTest, PacksAndClampsToTheRangeAStampHolds) {
  struct Case {
    DosDateTime time;
    uint32_t stamp;
  };
  // Years count from 1980, so 2021 packs as 41; seconds are halved, so 30 gives 15.
  const Case cases[] = {
      {{2021, 3, 5, 10, 20, 30},
       (41u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15},
      {{2021, 3, 5, 10, 20, 31},  // odd seconds round down
       (41u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15},
      {{1980, 1, 1, 0, 0, 0}, kFirstStamp},
      {{1979, 12, 31, 23, 59, 59}, kFirstStamp},
      {{1970, 6, 1, 12, 0, 0}, kFirstStamp},
      {{2107, 12, 31, 23, 59, 58}, kLastStamp},
      {{2108, 1, 1, 0, 0, 0}, kLastStamp},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PackStamp(c.time), c.stamp) << c.time.year;
    DosDateTime back;
    ASSERT_TRUE(UnpackStamp(c.stamp, back));
    // Stamps are compared, not times, since clamping and halving lose detail: second 31 comes back
    // as 30.
    EXPECT_EQ(PackStamp(back), c.stamp);
  }
}

TEST(DosStampTest, AStampThatNamesNoTimeIsRefused) {
  // A valid date at midnight, so each stamp below is refused for one field alone.
  const uint32_t day = (41u << 25) | (3u << 21) | (5u << 16);
  const uint32_t bad[] = {
      day & ~(15u << 21),  // month 0
      day | (15u << 21),   // month 15
      day & ~(31u << 16),  // day 0
      day | (24u << 11),   // hour 24
      day | (60u << 5),    // minute 60
      day | 30u,           // second 60
  };
  DosDateTime t;
  for (uint32_t stamp : bad) EXPECT_FALSE(UnpackStamp(stamp, t)) << stamp;
  // The highest hour, minute and second still pass; 29 doubles to 58.
  ASSERT_TRUE(UnpackStamp(day | (23u << 11) | (59u << 5) | 29u, t));
  EXPECT_EQ(t.year, 2021);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 5);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 58);
}

}  // namespace
}  // namespace zarnel::platform
