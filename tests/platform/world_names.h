#ifndef ZARNEL_TESTS_PLATFORM_WORLD_NAMES_H_
#define ZARNEL_TESTS_PLATFORM_WORLD_NAMES_H_

#include <string>
#include <type_traits>

namespace zarnel::testing_worlds {

// The names of a typed suite run on the simulated machine (Sim) and on the
// host: "Sim" and "Host".
template <typename Sim>
class WorldNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, Sim> ? "Sim" : "Host";
  }
};

}  // namespace zarnel::testing_worlds

#endif  // ZARNEL_TESTS_PLATFORM_WORLD_NAMES_H_
