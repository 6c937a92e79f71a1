#include "platform/host/processors.h"

#include <gtest/gtest.h>

namespace zarnel::platform::host {
namespace {

TEST(ProcessorsTest, TheQuotaBoundsTheAffinity) {
  struct Case {
    int affinity;
    const char* cpu_max;
    const char* quota;
    const char* period;
    int want;
  };
  for (const Case& c : {
           Case{15, "", "", "", 15},              // no control group
           Case{15, "max 100000", "", "", 15},    // v2 without a quota
           Case{15, "150000 100000", "", "", 2},  // 1.5 rounds up
           Case{15, "400000 100000", "", "", 4},
           Case{2, "800000 100000", "", "", 2},  // affinity is less
           Case{8, "", "-1", "100000", 8},       // v1 without a quota
           Case{8, "", "300000", "100000", 3},
           Case{8, "", "50000", "100000", 1},  // less than one
           Case{0, "", "", "", 1},             // nothing known
       }) {
    EXPECT_EQ(ProcessorsFrom(c.affinity, c.cpu_max, c.quota, c.period), c.want)
        << c.affinity << " " << c.cpu_max << c.quota;
  }
  EXPECT_GE(UsableProcessors(), 1);
}

}  // namespace
}  // namespace zarnel::platform::host
