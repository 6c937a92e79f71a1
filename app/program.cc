#include "app/program.h"

#include "platform/runtime.h"

namespace zarnel::app {

int RunProgram(platform::Machine& machine) {
  return platform::RunGuarded(machine, [] {});
}

}  // namespace zarnel::app
