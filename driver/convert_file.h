#ifndef ZARNEL_DRIVER_CONVERT_FILE_H_
#define ZARNEL_DRIVER_CONVERT_FILE_H_

#include "driver/conversion.h"
#include "platform/counted_text.h"

namespace zarnel::driver {

using PathText = platform::CountedText<79>;

// True when the two paths are the same file: the same text, or two names
// of one file on the host.
bool IsSameFile(const PathText& a, const PathText& b);

// Converts one file into another, or in place through a temporary file
// that then takes the input's place; the output keeps the input's stamp.
void ConvertFile(PathText input_dir, PathText input_name, PathText output_dir,
                 PathText output_name, ConversionRoutine routine);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_CONVERT_FILE_H_
