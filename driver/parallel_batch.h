#ifndef ZARNEL_DRIVER_PARALLEL_BATCH_H_
#define ZARNEL_DRIVER_PARALLEL_BATCH_H_

#include <cstdint>
#include <functional>

#include "driver/conversion.h"
#include "platform/ahead.h"

namespace zarnel::driver {

class InputList;

// A conversion routine as a pure conversion of whole texts, which the
// machine may run on other threads, and what the routine would show on the
// screen for a text of size bytes, shown by the main thread at the file's
// turn. Empty when the routine has no such form.
struct PureRoutine {
  platform::PureConversion pure;
  std::function<void(int64_t size)> report;
};

// Every input converted in place, binaries skipped, each in its turn:
// up to jobs files are worked on at once ahead of it, and each file's
// lines, question and commit come in the list's order, as one at a time.
void ConvertListInPlace(const InputList& inputs,
                        const ConversionRoutine& routine,
                        const PureRoutine& pure, int jobs);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_PARALLEL_BATCH_H_
