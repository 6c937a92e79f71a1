#include "platform/host/processors.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {
namespace {

// A small file of /proc or /sys, whole (up to 4 KiB), with plain reads: a
// start-up that asks must not pay for the streams' set-up.
std::string Contents(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t r = RetryAfterSignal([&] { return read(fd, buf, sizeof buf); });
    if (r <= 0) break;
    text.append(buf, size_t(r));
    if (text.size() >= sizeof buf) break;
  }
  close(fd);
  return text;
}

std::string FirstLine(const std::string& path) {
  std::string text = Contents(path);
  text.resize(std::min(text.size(), text.find('\n')));
  return text;
}

// The next word of text from at, skipping blanks.
std::string_view Word(std::string_view text, size_t& at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  size_t begin = at;
  while (at < text.size() && text[at] != ' ' && text[at] != '\t') ++at;
  return text.substr(begin, at - begin);
}

// Processors a quota of quota microseconds every period gives, rounded
// up; 0 for no quota.
int QuotaProcessors(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return int((quota + period - 1) / period);
}

// The control group of this process, as /proc/self/cgroup (its text)
// names it for v2 ("0::/path") or for v1's cpu controller.
std::string OwnGroup(std::string_view cgroups, bool v2) {
  while (!cgroups.empty()) {
    size_t end = std::min(cgroups.size(), cgroups.find('\n'));
    std::string_view line = cgroups.substr(0, end);
    cgroups.remove_prefix(std::min(cgroups.size(), end + 1));
    size_t first = line.find(':');
    size_t second = line.find(':', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos)
      continue;
    std::string_view controllers = line.substr(first + 1, second - first - 1);
    std::string_view path = line.substr(second + 1);
    if (v2 && controllers.empty()) return std::string(path);
    if (!v2) {
      while (!controllers.empty()) {
        size_t comma = std::min(controllers.size(), controllers.find(','));
        if (controllers.substr(0, comma) == "cpu") return std::string(path);
        controllers.remove_prefix(std::min(controllers.size(), comma + 1));
      }
    }
  }
  return {};
}

}  // namespace

int ProcessorsFrom(int affinity, const std::string& cpu_max,
                   const std::string& quota, const std::string& period) {
  int n = affinity > 0 ? affinity : 1;
  int allowed = 0;
  size_t at = 0;
  std::string max(Word(cpu_max, at));
  std::string v2_period(Word(cpu_max, at));
  if (!max.empty() && !v2_period.empty()) {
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
    const std::string cgroups = Contents("/proc/self/cgroup");
    for (bool v2 : {true, false}) {
      std::string group = OwnGroup(cgroups, v2);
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
