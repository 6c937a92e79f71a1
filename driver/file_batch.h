#ifndef ZARNEL_DRIVER_FILE_BATCH_H_
#define ZARNEL_DRIVER_FILE_BATCH_H_

#include "driver/conversion.h"
#include <string_view>

#include "platform/counted_text.h"
#include "support/file_names.h"

namespace zarnel::driver {

// A batch never takes the program's own temporary files for inputs: each
// is another run's work in progress or what a killed run left, and
// converting it would only make another. name is a DOS name in dir (a
// directory part); an alias ending in ".$$$" is asked for its host name.
bool IsTempFile(const support::Path& dir, std::string_view name);
// The one line that says how many of them a batch left out in dir.
void ReportTempFilesSkipped(const support::Path& dir, int count);

// The batch over the file names of the command line.
void RunFileBatch(const platform::CountedText<255>& names,
                  const ConversionRoutine& routine);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_FILE_BATCH_H_
