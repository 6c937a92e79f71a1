#ifndef ZARNEL_PLATFORM_HOST_HELPER_THREADS_H_
#define ZARNEL_PLATFORM_HOST_HELPER_THREADS_H_

#include <functional>
#include <thread>
#include <vector>

namespace zarnel::platform::host {

// Starts up to n more threads running work into threads, each with every
// signal blocked, so that the handlers run on the run's own thread. Where
// the system gives no more (a limit, no room for a stack) fewer start, or
// none: the caller does with those in threads.
void StartHelperThreads(int n, const std::function<void()>& work,
                        std::vector<std::thread>& threads);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HELPER_THREADS_H_
