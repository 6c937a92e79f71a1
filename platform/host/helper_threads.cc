#include "platform/host/helper_threads.h"

#include <pthread.h>
#include <signal.h>

#include <new>
#include <system_error>

namespace zarnel::platform::host {

void StartHelperThreads(int n, const std::function<void()>& work,
                        std::vector<std::thread>& threads) {
  sigset_t all, old;
  sigfillset(&all);
  // A new thread inherits its creator's signal mask, so blocking must come before the first start.
  pthread_sigmask(SIG_BLOCK, &all, &old);
  try {
    // Reserving first keeps emplace_back from reallocating; threads started before a failure stay
    // in the vector.
    threads.reserve(threads.size() + size_t(n));
    for (int i = 0; i < n; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace zarnel::platform::host
