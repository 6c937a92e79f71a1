#include "platform/host/host_machine.h"

namespace zarnel::platform::host {

std::unique_ptr<Machine> MakeHostMachine(int, char**) { return nullptr; }

}  // namespace zarnel::platform::host
