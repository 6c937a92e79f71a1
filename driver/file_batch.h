#ifndef ZARNEL_DRIVER_FILE_BATCH_H_
#define ZARNEL_DRIVER_FILE_BATCH_H_

#include "driver/conversion.h"
#include "platform/counted_text.h"

namespace zarnel::driver {

// The batch over the file names of the command line.
void RunFileBatch(const platform::CountedText<255>& names,
                  const ConversionRoutine& routine);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_FILE_BATCH_H_
