/*
 * Both queries answer from one snapshot of the process's ids, so a seteuid or setgroups after the
 * first call goes unnoticed.
 */
#include "platform/host/runner.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zarnel::platform::host {
namespace {

struct Runner {
  uid_t user = geteuid();
  gid_t group = getegid();
  std::vector<gid_t> groups = Groups();

  static std::vector<gid_t> Groups() {
    int n = getgroups(0, nullptr);
    if (n <= 0) return {};
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    // A failed second call (-1) becomes size 0, so no zero-filled entry passes for group 0.
    groups.resize(static_cast<size_t>(std::max(n, 0)));
    return groups;
  }
};

const Runner& TheRunner() {
  static const Runner runner;
  return runner;
}

}  // namespace

uid_t RunnerUser() { return TheRunner().user; }

bool RunnerInGroup(gid_t gid) {
  const Runner& r = TheRunner();
  // Compared apart, since getgroups need not list the effective group.
  return gid == r.group ||
         std::find(r.groups.begin(), r.groups.end(), gid) != r.groups.end();
}

}  // namespace zarnel::platform::host
