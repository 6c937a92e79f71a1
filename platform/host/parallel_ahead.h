#ifndef ZARNEL_PLATFORM_HOST_PARALLEL_AHEAD_H_
#define ZARNEL_PLATFORM_HOST_PARALLEL_AHEAD_H_

// Conversions in place done by worker threads ahead of their turn.
//
// The main thread queues each file in the batch's order: it finds the
// file's place (the resolver and the views are its own) and hands a worker
// only the directory's descriptor and the host name. A worker then does
// what needs no state of the run: opens the input without following a
// link, locks it, reads it, tells its kind from the first block, makes the
// new file exclusively and locked, writes the converted text, stamps it.
// The main thread takes the files back in order and commits each through
// the run's replacement batch, so that a failure stops every later file
// from being committed; what was not taken back when the work ends is
// removed. Anything out of the ordinary a worker meets (no read access, a
// read-only input, a short read, a taken lock, a full disk) leaves nothing made and sends the
// file back to the ordinary way, which meets it again and reports it.
//
// Claims go to a directory no other worker is in, where one is waiting:
// creates, links and unlinks in one directory wait on its lock.

#include <functional>
#include <memory>
#include <string>

#include "platform/ahead.h"
#include "platform/host/host_dos.h"
#include "platform/host/replacement.h"

namespace zarnel::platform::host {

// Enters a replacement a worker exchanged among the run's and gives its id;
// input and temp are the DOS paths of the input and of where the old file
// waits.
using RegisterReplacement = std::function<ReplacementId(
    ExchangedReplacement&& r, const std::string& input,
    const std::string& temp)>;

// Null when not one worker could be started.
std::unique_ptr<AheadConversions> StartParallelAhead(
    HostDos::Impl& m, const PureConversion& pure, int jobs,
    RegisterReplacement enter);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_PARALLEL_AHEAD_H_
