#include "platform/host/test_pause.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace zarnel::platform::host {
namespace {

struct Point {
  std::string name;
  long nth = 0;  // 0: every time
  mutable std::atomic<long> seen{0};
};

struct Points {
  std::vector<Point> list;
  Points() {
    const char* value = std::getenv("ZARNEL_TEST_PAUSE");
    if (value == nullptr || *value == '\0') return;
    std::string all(value);
    size_t count = 1;
    for (char c : all) count += c == ',';
    list = std::vector<Point>(count);  // atomics stay put
    size_t at = 0, i = 0;
    while (i < count) {
      size_t end = all.find(',', at);
      std::string word = all.substr(at, end == std::string::npos
                                            ? std::string::npos
                                            : end - at);
      size_t hash = word.find('#');
      if (hash != std::string::npos) {
        list[i].nth = std::strtol(word.c_str() + hash + 1, nullptr, 10);
        word.resize(hash);
      }
      list[i].name = word;
      ++i;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
};

const Points& Armed() {
  static const Points points;
  return points;
}

}  // namespace

void PauseAt(const char* point) {
  // Between a call and the look at its errno: that errno stays.
  int saved = errno;
  const Points& points = Armed();
  if (points.list.empty()) {
    errno = saved;
    return;
  }
  // One thread at a time, and none while the run is stopped: no other
  // thread passes a step (each has a point before it) in the moment the
  // stop takes to reach every thread.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  for (const Point& p : points.list) {
    if (p.name != point) continue;
    long n = p.seen.fetch_add(1) + 1;
    // At this very thread: sent to the process, the stop may be taken by
    // another thread while this one runs on past the point.
    if (p.nth == 0 || p.nth == n) pthread_kill(pthread_self(), SIGSTOP);
  }
  errno = saved;
}

}  // namespace zarnel::platform::host
