#include "driver/file_batch.h"

#include <string>
#include <string_view>

#include "driver/convert_file.h"
#include "driver/input_list.h"
#include "driver/parallel_batch.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/shown_text.h"
#include "support/answers.h"
#include "support/command_words.h"
#include "support/file_names.h"
#include "support/name_queue.h"

namespace zarnel::driver {

using platform::CheckIo;
using platform::CurrentRun;
using platform::Dos;
using platform::WriteOutput;
using platform::WriteOutputLine;

// A name that has no DOS path was never looked for.
void ReportNotFound(std::string_view what, bool too_long) {
  platform::CountedText<255> path =
      support::UpperText(platform::CountedText<255>(what));
  platform::CountedText<255> line(too_long ? "path " : "file ");
  line.Append(path);
  line.Append(too_long ? " too long!" : " not found!");
  WriteOutput(platform::ShownText(line.view()));
  WriteHostNames(CurrentRun().output, path.view(), {});
  WriteOutputLine("\a");
}

void NotFound(std::string_view what, bool too_long) {
  ReportNotFound(what, too_long);
  platform::Halt(1);
}

bool DirPartCut(const Path& path) {
  std::string_view v = path.view();
  size_t sep = v.find_last_of("\\:");
  return sep != std::string_view::npos &&
         sep + 1 > support::DirPartText::kCapacity;
}

namespace {

// The output's size, looked at through a handle that stays open so that
// its replacement can tell whether anybody changed it since; 0, with no
// handle, where it cannot be opened or is a device.
int64_t ExamineOutput(const Path& path, platform::Handle& examined) {
  examined = 0;
  platform::Handle h = 0;
  if (Dos().Open(path.view(), 0, h) != platform::kOk) return 0;
  uint16_t info = 0;
  int64_t size = 0;
  if (Dos().DeviceInfo(h, info) != platform::kOk ||
      (info & platform::kDevCharacter) != 0 ||
      Dos().FileSize(h, size) != platform::kOk) {
    Dos().Close(h);
    return 0;
  }
  examined = h;
  return size;
}

}  // namespace

// A DOS alias ending in ".$$$" may stand for a host name of that form.
bool IsTempFile(const Path& dir, std::string_view name) {
  if (support::IsTempFileName(name)) return true;
  if (!name.ends_with(".$$$") || name.find('~') == std::string_view::npos)
    return false;
  Path path = dir;
  path.Append(name);
  std::string host = Dos().HostName(path.view());
  size_t slash = host.find_last_of('/');
  return !host.empty() &&
         support::IsTempFileName(std::string_view(host).substr(slash + 1));
}

void ReportTempFilesSkipped(const Path& dir, int count) {
  if (CurrentRun().quiet) return;
  platform::TextStream& screen = CurrentRun().output;
  platform::Write(screen, std::to_string(count));
  platform::Write(screen, " temporary file(s) in ");
  platform::Write(screen, platform::ShownText(dir.view()));
  platform::Write(screen, " skipped");
  CheckIo();
  WriteHostNames(screen, dir.view(), {});
  platform::WriteLine(screen);
  CheckIo();
}

void RunFileBatch(const platform::CountedText<255>& names,
                  const ConversionRoutine& routine, const PureRoutine& pure,
                  int jobs) {
  if (support::CountWords(names) == 0) {
    WriteOutputLine("No filename(s) supplied\a");
    WriteOutputLine("Try using with no arguments for help");
    platform::Halt(1);
  }

  // A name too long for a path is refused, never cut into another path.
  bool cut = false;
  platform::CountedText<255> first = support::ExtractWord(names, 1);
  Path input_spec = support::NormalizePath(first, &cut);
  // A batch skips binary files; a file named alone only in place (see
  // ConvertFile): into a file of its own it is converted as asked.
  bool text_only = false;
  if (!cut && support::IsDirectory(input_spec)) {
    text_only = true;
    cut = input_spec.size() + 3 > Path::kCapacity;
    input_spec.Append("*.*");
  }
  if (cut || DirPartCut(input_spec))
    NotFound(support::TrimBlanks(first).view(), true);
  Path input_dir = support::DirPart(input_spec);

  Path output_spec = input_dir;
  bool output_cut = false;
  if (support::CountWords(names) != 1) {
    output_spec =
        support::NormalizePath(support::ExtractWord(names, 2), &output_cut);
  }
  bool output_is_directory = support::IsDirectory(output_spec);
  bool again_cut = false;
  output_spec = support::NormalizePath(output_spec, &again_cut);
  if (output_cut || again_cut || DirPartCut(output_spec))
    platform::RunError(platform::kPathNotFound);
  Path output_dir = support::DirPart(output_spec);
  Path output_name;
  if (!output_is_directory) {
    output_name = support::NamePart(output_spec);
    output_name.Append(support::ExtPart(output_spec));
  }

  Path pattern = support::NamePart(input_spec);
  pattern.Append(support::ExtPart(input_spec));
  if (pattern.view().find_first_of("*?") != std::string_view::npos) {
    text_only = true;
  }
  Path search_path = input_dir;
  search_path.Append(pattern);

  platform::SearchRecord search;
  search.names_only = true;
  platform::DosError found =
      Dos().FindFirst(search_path.view(), kFileMask, search);
  if (found != platform::kOk) NotFound(search_path.view());
  if (!output_is_directory) {
    if (Dos().FindNext(search) == platform::kOk) {
      WriteOutputLine(
          "Output has to be a directory if using wildcards on input\a");
      platform::Halt(1);
    }
    found = Dos().FindFirst(search_path.view(), kFileMask, search);
  }

  // A wildcard's or a directory's files in place go through the list that
  // converts several at once: the same steps, each file still at its turn.
  bool ahead =
      jobs > 1 && text_only && output_is_directory && output_dir == input_dir;
  // Every match is queued before the first conversion, so files that the
  // conversions create are not converted in the same run.
  support::NameQueue queue;
  support::Init(queue);
  InputList listed;
  if (ahead) listed.AddDirectory(input_dir, {});
  int temp_files = 0;
  while (found == platform::kOk) {
    if (text_only && IsTempFile(input_dir, search.name.view())) {
      ++temp_files;
    } else if (ahead) {
      listed.Add(0, search.name.view());
    } else {
      support::Put(queue, search.name.view());
    }
    found = Dos().FindNext(search);
  }
  if (temp_files > 0) ReportTempFilesSkipped(input_dir, temp_files);
  // Every match is in the queue now; the search's copy of them goes.
  search = platform::SearchRecord();
  if (ahead) ConvertListInPlace(listed, routine, pure, jobs);

  while (!support::IsEmpty(queue)) {
    Path name = support::Get(queue);
    Path input_path = input_dir;
    input_path.Append(name);
    if (LeftOutAsOwnOutput(input_path, text_only)) continue;
    Path output_file = output_is_directory ? name : output_name;
    Path output_path = output_dir;
    output_path.Append(output_file);
    bool in_place = IsSameFile(output_path, input_path);
    // A file met again under another name of it: converted once.
    if (in_place) {
      std::string first = Dos().ConvertedAs(input_path.view());
      if (!first.empty()) {
        TakeSameFile(input_path, first);
        continue;
      }
    }
    // The cheap test first: in place nothing needs to be opened. An
    // existing output is looked at once, through the handle its
    // replacement checks it by: what is written to it from then on stays.
    platform::Handle examined = 0;
    using Overwrite = platform::RunState::Overwrite;
    bool exists = !in_place && support::FileExists(output_path, kFileMask);
    if (exists && CurrentRun().overwrite == Overwrite::kKeep) {
      ReportOutputKept(output_path);
      continue;
    }
    bool go_ahead = !exists || ExamineOutput(output_path, examined) == 0 ||
                    CurrentRun().overwrite == Overwrite::kReplace;
    if (!go_ahead && text_only && !IsTextFile(input_path)) {
      // Asked about for nothing.
      Dos().Close(examined);
      ReportBinarySkipped(input_path);
      continue;
    }
    if (!go_ahead) {
      platform::BeginQuestion();
      platform::Write(CurrentRun().output,
                      platform::ShownText(output_path.view()));
      platform::Write(CurrentRun().output, " already exists, overwrite ?");
      CheckIo();
      WriteHostNames(CurrentRun().output, output_path.view(), {});
      platform::Write(CurrentRun().output, " \a");
      CheckIo();
      // Yes leads to the replacement: the old output stays as it is until
      // the input is open and its new text complete.
      go_ahead = support::AskYesNo();
      WriteOutput("\r");
      platform::ClearToEndOfLine();
    }
    if (go_ahead) {
      ConvertFile(input_dir, name, output_dir, output_file, routine, text_only,
                  examined, &pure);
    } else if (examined != 0) {
      Dos().Close(examined);
    }
  }
  if (text_only) ReportNamesKeepingOldText();
  // Whatever the machine held back is on the disk before the run ends.
  platform::SetIoResult(Dos().DiskReset());
  CheckIo();
}

}  // namespace zarnel::driver
