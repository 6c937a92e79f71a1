#include "platform/host/processors.h"

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

namespace zarnel::platform::host {
namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Processors a quota of quota microseconds every period gives, rounded
// up; 0 for no quota.
int QuotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return int((quota + period - 1) / period);
}

// The control group of this process, as /proc/self/cgroup names it for
// v2 ("0::/path") or for v1's cpu controller.
std::string OwnGroup(bool v2) {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (v2 && controllers.empty()) return path;
    if (!v2) {
      std::stringstream list(controllers);
      std::string c;
      while (std::getline(list, c, ','))
        if (c == "cpu") return path;
    }
  }
  return {};
}

}  // namespace

int ProcessorsFrom(int affinity, const std::string& cpu_max,
                   const std::string& quota, const std::string& period) {
  int n = affinity > 0 ? affinity : 1;
  int allowed = 0;
  std::istringstream v2(cpu_max);
  std::string max, v2_period;
  if (v2 >> max >> v2_period) {
    if (max != "max")
      allowed = QuotaProcessors(std::atoll(max.c_str()),
                                std::atoll(v2_period.c_str()));
  } else if (!quota.empty() && !period.empty()) {
    allowed =
        QuotaProcessors(std::atoll(quota.c_str()), std::atoll(period.c_str()));
  }
  if (allowed > 0 && allowed < n) n = allowed;
  return n;
}

int UsableProcessors() {
  int affinity = 0;
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) affinity = CPU_COUNT(&set);
#endif
  if (affinity <= 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    affinity = online > 0 ? int(online) : 1;
  }
  int n = affinity;
  // The group's own quota and those of the groups above it: the tightest
  // one holds. Without memory to read them, the affinity does.
  try {
    for (bool v2 : {true, false}) {
      std::string group = OwnGroup(v2);
      const std::string mount = v2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/cpu";
      for (;;) {
        std::string dir = mount + (group == "/" ? "" : group);
        n = v2 ? ProcessorsFrom(n, FirstLine(dir + "/cpu.max"), {}, {})
               : ProcessorsFrom(n, {}, FirstLine(dir + "/cpu.cfs_quota_us"),
                                FirstLine(dir + "/cpu.cfs_period_us"));
        if (group.empty() || group == "/") break;
        size_t slash = group.find_last_of('/');
        group = slash == 0 || slash == std::string::npos
                    ? "/"
                    : group.substr(0, slash);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return n;
}

}  // namespace zarnel::platform::host
