#ifndef ZARNEL_DRIVER_NAME_LIST_H_
#define ZARNEL_DRIVER_NAME_LIST_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/batch_tally.h"
#include "driver/conversion.h"
#include "driver/input_list.h"
#include "driver/parallel_batch.h"
#include "driver/run_options.h"
#include "support/file_names.h"

// The Unix form: any number of names beside the command tail, each an
// input; trees walked; a check that writes nothing.
namespace zarnel::driver {

using support::Path;

// How often the input holds what the conversion would take out, read
// from where the stream stands (its first block may be in the buffer) to
// byte_count bytes, or to the end of the source for 0.
using CountRoutine =
    std::function<int64_t(platform::TextStream& input, int64_t byte_count)>;

// Directories a tree walk leaves out: those of version control.
bool IsLeftOutDirectory(std::string_view host_name);

// Finds the inputs of the listed names: a directory stands for its files
// (with recursive, at every level below, as a wildcard in the last part
// does); the program's own temporary files and, in a walk, the
// directories of version control are left out. A name that yields no file
// is "not found!", and a directory that cannot be read is reported: each a
// failure in the tally, and the run goes on. With jobs above one a walk
// lets the machine read the directories it comes to ahead, up to jobs at
// once; with one_file_system it walks into no directory on another file
// system than the one named.
void FindInputs(const std::vector<platform::ListedName>& names, bool recursive,
                InputList& inputs, BatchTally& tally, int jobs = 1,
                bool one_file_system = false);

// The Unix form's entry, after the option check: every listed name an
// input, converted in place (options.workers at once; pure is the
// routine's pure form, for files converted ahead of their turn) or, with
// options.check, counted; binaries are skipped. A file that cannot be done
// is reported and the run goes on; the run ends with the code of the first
// such failure, after the line that tallies what it did. Without names, as
// ProcessArguments does, except that check counts standard input. True
// when a check found the character somewhere.
bool ProcessNameList(const RunOptions& options,
                     const ConversionRoutine& routine, const PureRoutine& pure,
                     const CountRoutine& count);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_NAME_LIST_H_
