#ifndef ZARNEL_PLATFORM_HOST_RUNNER_H_
#define ZARNEL_PLATFORM_HOST_RUNNER_H_

#include <sys/types.h>

// Who the run acts as: read once, on first use, since a process keeps them.
namespace zarnel::platform::host {

// The effective user.
uid_t RunnerUser();
// True when gid is the effective group or a supplementary group.
bool RunnerInGroup(gid_t gid);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_RUNNER_H_
