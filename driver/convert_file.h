#ifndef ZARNEL_DRIVER_CONVERT_FILE_H_
#define ZARNEL_DRIVER_CONVERT_FILE_H_

#include "driver/conversion.h"
#include "support/file_names.h"

namespace zarnel::driver {

using support::Path;

// True when the two paths are the same file: the same text, or two names
// of one file on the host.
bool IsSameFile(const Path& a, const Path& b);

// Converts one file into another, or in place through a temporary file
// that then takes the input's place; the output keeps the input's stamp.
void ConvertFile(Path input_dir, Path input_name, Path output_dir,
                 Path output_name, const ConversionRoutine& routine);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_CONVERT_FILE_H_
