#ifndef ZARNEL_DRIVER_FILE_BATCH_H_
#define ZARNEL_DRIVER_FILE_BATCH_H_

#include <string_view>

#include "driver/conversion.h"
#include "platform/counted_text.h"
#include "support/file_names.h"

namespace zarnel::driver {

// Files of every kind but directories and volume labels.
constexpr uint8_t kFileMask = platform::kAttrReadOnly | platform::kAttrHidden |
                              platform::kAttrSystem | platform::kAttrArchive;

// "file NAME not found!", or "path NAME too long!" for a name that has
// no DOS path; then the end with exit code 1.
[[noreturn]] void NotFound(std::string_view what, bool too_long = false);
// The same line alone, where the run goes on (the Unix form).
void ReportNotFound(std::string_view what, bool too_long = false);
// True when the directory part of path is longer than a directory part
// holds: DirPart would cut it into another directory.
bool DirPartCut(const support::Path& path);
// A batch never takes the program's own temporary files for inputs: each
// is another run's work in progress or what a killed run left, and
// converting it would only make another. name is a DOS name in dir (a
// directory part); an alias ending in ".$$$" is asked for its host name.
bool IsTempFile(const support::Path& dir, std::string_view name);
// The one line that says how many of them a batch left out in dir.
void ReportTempFilesSkipped(const support::Path& dir, int count);

// The batch over the file names of the command line. Where it converts
// a wildcard's or a directory's files in place, up to jobs of them at once
// (pure given), each still shown and committed at its turn.
void RunFileBatch(const platform::CountedText<255>& names,
                  const ConversionRoutine& routine,
                  const PureRoutine& pure = {}, int jobs = 1);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_FILE_BATCH_H_
