#ifndef ZARNEL_APP_PROGRAM_H_
#define ZARNEL_APP_PROGRAM_H_

#include <span>
#include <string_view>

#include "app/front_door.h"
#include "platform/machine.h"

namespace zarnel::app {

// Runs the whole program once on the machine; returns its exit code.
int RunProgram(platform::Machine& machine);
// The same with the long options of the Unix front door.
int RunProgram(platform::Machine& machine, const LongOptions& options);

// The help text, a line each, as the program shows it on the screen.
std::span<const std::string_view> HelpText();

}  // namespace zarnel::app

#endif  // ZARNEL_APP_PROGRAM_H_
