#ifndef ZARNEL_PLATFORM_HOST_HOST_MACHINE_H_
#define ZARNEL_PLATFORM_HOST_HOST_MACHINE_H_

#include <memory>

#include "platform/host/command_tail.h"
#include "platform/machine.h"

namespace zarnel::platform::host {

// Builds the real machine from the process's arguments and environment.
// On a start-up failure (bad drive map) it writes the message to standard
// error and returns null; start_code, when given, is set when the exit
// code is another than 1 (memory ran out: 203).
std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv,
                                         int* start_code = nullptr);
// Memory ran out before the run began: the report of error 203 and the
// end, without allocating. A new-handler for what comes before the machine.
[[noreturn]] void EndHeapFullAtStart();

// The same from the words left once the long options are taken out.
std::unique_ptr<Machine> MakeHostMachine(const CommandWords& line,
                                         int* start_code = nullptr);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_MACHINE_H_
