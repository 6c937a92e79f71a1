#ifndef ZARNEL_PLATFORM_HOST_PROCESSORS_H_
#define ZARNEL_PLATFORM_HOST_PROCESSORS_H_

#include <string>

namespace zarnel::platform::host {

// The processors this run may use: those its affinity allows, fewer where
// the control group's CPU quota gives less (cgroup v2 cpu.max, v1
// cpu.cfs_quota_us / cpu.cfs_period_us), rounded up; at least 1.
int UsableProcessors();

// The same from what the files say, for tests: affinity is the count the
// affinity mask allows; cpu_max the first line of a v2 cpu.max ("max
// 100000", "150000 100000"), or empty; quota and period v1's
// cpu.cfs_quota_us and cpu.cfs_period_us, or empty.
int ProcessorsFrom(int affinity, const std::string& cpu_max,
                   const std::string& quota, const std::string& period);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_PROCESSORS_H_
