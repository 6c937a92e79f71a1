#ifndef ZARNEL_APP_PROGRAM_H_
#define ZARNEL_APP_PROGRAM_H_

#include "platform/machine.h"

namespace zarnel::app {

// Runs the whole program once on the machine; returns its exit code.
int RunProgram(platform::Machine& machine);

}  // namespace zarnel::app

#endif  // ZARNEL_APP_PROGRAM_H_
