#ifndef ZARNEL_DRIVER_PARALLEL_BATCH_H_
#define ZARNEL_DRIVER_PARALLEL_BATCH_H_

#include "driver/batch_tally.h"
#include "driver/conversion.h"
#include "driver/input_list.h"

namespace zarnel::driver {

// The batch's own test first (a NUL in the first block is binary), then
// the routine's.
platform::PureConversion BatchConversion(const platform::PureConversion& pure);

// Every input converted in place, binaries skipped, each in its turn:
// up to jobs files are worked on at once ahead of it, and each file's
// lines, question and commit come in the list's order, as one at a time.
// With a tally (the Unix form) a file that fails is reported and counted
// and the run goes on; without one (the DOS form) it ends the run.
void ConvertListInPlace(const InputList& inputs,
                        const ConversionRoutine& routine,
                        const PureRoutine& pure, int jobs,
                        BatchTally* tally = nullptr);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_PARALLEL_BATCH_H_
