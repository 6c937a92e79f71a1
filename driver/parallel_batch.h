#ifndef ZARNEL_DRIVER_PARALLEL_BATCH_H_
#define ZARNEL_DRIVER_PARALLEL_BATCH_H_

#include "driver/conversion.h"
#include "driver/input_list.h"

namespace zarnel::driver {

// Every input converted in place, binaries skipped, each in its turn:
// up to jobs files are worked on at once ahead of it, and each file's
// lines, question and commit come in the list's order, as one at a time.
void ConvertListInPlace(const InputList& inputs,
                        const ConversionRoutine& routine,
                        const PureRoutine& pure, int jobs);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_PARALLEL_BATCH_H_
