#ifndef ZARNEL_PLATFORM_SEQUENTIAL_AHEAD_H_
#define ZARNEL_PLATFORM_SEQUENTIAL_AHEAD_H_

#include <memory>

#include "platform/ahead.h"
#include "platform/dos_services.h"

namespace zarnel::platform {

// The DOS way, for any machine: each file done at its turn, when Next
// takes it back, with the machine's own file calls, a block at a time.
std::unique_ptr<AheadConversions> SequentialAhead(DosServices& dos,
                                                  const PureConversion& pure);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_SEQUENTIAL_AHEAD_H_
