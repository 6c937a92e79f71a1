#ifndef ZARNEL_DRIVER_CONVERT_FILE_H_
#define ZARNEL_DRIVER_CONVERT_FILE_H_

#include "driver/conversion.h"
#include "support/file_names.h"

namespace zarnel::driver {

using support::Path;

// True when the two paths are the same file: the same text, or two names
// of one file on the host.
bool IsSameFile(const Path& a, const Path& b);

// Whether a file holds text, decided on the first block the conversion
// reads: text unless that block holds a NUL byte outside a UTF-16 text
// (one that starts with its byte order mark).
bool IsTextBlock(const char* data, size_t size);
// The test on a freshly opened input's first block, read into the
// buffer the conversion goes on with, so it costs no read of its own.
bool FirstBlockIsText(platform::TextStream& input);
bool IsTextFile(const Path& path);

// After the DOS text of a line: the host's paths of the paths it shows
// where their DOS names are aliases, as " (input --> output)"; a side
// without one is left out, and nothing is written when neither has one.
void WriteHostNames(platform::TextStream& screen, std::string_view input,
                    std::string_view output);

// The line that says a file is skipped as binary; quiet hides it where
// the file was skipped by rule (by_rule: in a batch), not named alone.
void ReportBinarySkipped(const Path& path, bool by_rule = true);
// A name of a batch met as another name of the file converted in place as
// first: made a name of the converted file (where the machine has several
// names for one file), and the line that says so, or why it keeps the old
// text. A first name not converted (failed, skipped): neither is this one.
void TakeSameFile(const Path& path, std::string_view first,
                  bool first_converted = true);
// At a batch's end: the files of several names whose other names the
// batch did not reach, and how many keep the old text, quiet or not.
void ReportNamesKeepingOldText();
// An existing output that --no-clobber keeps: a line saying so.
void ReportOutputKept(const Path& path);

// A file the run writes as it goes (its own log) met as an input: left
// out of a batch with a line that says so, refused named alone (access
// denied, with its reason). True when it is left out.
bool LeftOutAsOwnOutput(const Path& path, bool batch);

// The line that lists a file as its conversion begins; others: how many
// other names the file has, in place (a file named alone: a batch says
// at its end).
void WriteListingLine(const Path& input_path, const Path& input_name,
                      const Path& output_path, bool in_place,
                      uint32_t others);

// What became of one file of a batch.
enum class FileOutcome : uint8_t {
  kConverted,  // its text changed
  kUnchanged,  // it held nothing to take out
  kSkipped,    // binary, or left as it was at the user's answer
};

// Converts one file into another, or in place through a temporary file
// that then takes the input's place; the output keeps the input's stamp.
// A binary file is skipped with a line on the screen, before any output
// is made, in place always and otherwise when text_only.
// An existing output looked at through the handle examined (closed here)
// is replaced by a new file made beside it, checked against what was seen.
// In place, a byte text in which pure (when given) changes nothing is
// left as it is, its lines shown as for any text, where the machine can
// tell what its replacement would have answered.
// Inside a FileScope a failure of this file leaves nothing of its own open
// or begun (its new file removed) before it goes on up.
FileOutcome ConvertFile(Path input_dir, Path input_name, Path output_dir,
                        Path output_name, const ConversionRoutine& routine,
                        bool text_only, platform::Handle examined = 0,
                        const PureRoutine* pure = nullptr);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_CONVERT_FILE_H_
