#include "driver/convert_file.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <exception>
#include <string>

#include "driver/elapsed.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/shown_text.h"
#include "support/answers.h"
#include "support/file_names.h"

namespace zarnel::driver {

using platform::CheckIo;
using platform::CurrentRun;
using platform::Dos;
using platform::TextStream;
using platform::WriteOutput;
using platform::WriteOutputLine;

bool IsSameFile(const Path& a, const Path& b) {
  return a == b || Dos().SameFile(a.view(), b.view());
}

// A NUL is in no text of an 8-bit code or UTF-8, and nearly every binary
// format (images, archives, executables, databases) has one in its first
// bytes; control characters such as ESC, FF, BS or Ctrl-Z do occur in
// texts, so they decide nothing.
bool IsTextBlock(const char* data, size_t size) {
  if (size == 0) return true;  // an empty file's block may have no buffer
  if (size >= 2 && ((data[0] == '\xff' && data[1] == '\xfe') ||
                    (data[0] == '\xfe' && data[1] == '\xff'))) {
    return true;
  }
  return std::memchr(data, 0, size) == nullptr;
}

bool FirstBlockIsText(TextStream& input) {
  bool enlarged = false;
  EnlargeBuffer(input, kLargeBuffer, enlarged);
  if (!enlarged) EnlargeBuffer(input, kSmallBuffer, enlarged);
  platform::FillBuffer(input);
  CheckIo();
  const char* head = input.buffer + input.pos;
  size_t size = input.end - input.pos;
  bool text = IsTextBlock(head, size);
  // The rest is watched as it is read: a NUL further on is a binary too,
  // except in a text with a UTF-16 mark, which holds them.
  bool utf16 = size >= 2 && ((head[0] == '\xff' && head[1] == '\xfe') ||
                             (head[0] == '\xfe' && head[1] == '\xff'));
  input.watch_nul = text && !utf16;
  return text;
}

namespace {

// The replacement of an input by its converted text, from its begin until
// it is committed or abandoned. A run that stops in between (a run-time
// error or a break unwinds through here) leaves it to the machine: DOS
// keeps the new file under its name, the host removes it.
struct Replacement {
  platform::ReplacementId id = 0;
  bool begun = false;
  Path made_name;  // the new file's path
  // Where a refused commit left the new file under its name: that path.
  Path left_name;

  Replacement() = default;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { assert(!begun || std::uncaught_exceptions() > 0); }

  // The new file takes the input's place.
  void Commit() {
    begun = false;
    platform::DosError e = Dos().CommitReplacement(id);
    if (e == platform::kAccessDenied) left_name = made_name;
    platform::SetIoResult(e);
    CheckIo();
  }
  // The new file goes; the input stays as it is.
  void Abandon() {
    begun = false;
    platform::SetIoResult(Dos().AbandonReplacement(id));
    CheckIo();
  }
};

}  // namespace

bool IsTextFile(const Path& path) {
  TextStream input;
  platform::Bind(input, path.view());
  platform::OpenRead(input);
  CheckIo();
  bool text = FirstBlockIsText(input);
  platform::Close(input);
  CheckIo();
  return text;
}

void WriteHostNames(TextStream& screen, std::string_view input,
                    std::string_view output) {
  std::string in_host = input.empty() ? "" : Dos().HostName(input);
  std::string out_host = output.empty() ? "" : Dos().HostName(output);
  if (in_host.empty() && out_host.empty()) return;
  std::string text = " (" + in_host;
  if (!out_host.empty())
    text += (in_host.empty() ? "--> " : " --> ") + out_host;
  text += ")";
  platform::Write(screen, platform::ShownText(text));
  CheckIo();
}

void ReportBinarySkipped(const Path& path, bool by_rule) {
  // A batch skips binaries by rule; one named alone is not done as asked.
  if (CurrentRun().quiet && by_rule) return;
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, "file ");
  platform::Write(screen, platform::ShownText(path.view()));
  platform::Write(screen, " is binary, skipped");
  CheckIo();
  WriteHostNames(screen, path.view(), {});
  platform::WriteLine(screen);
  CheckIo();
}

void ReportOutputKept(const Path& path) {
  // Shown quiet or not: the output named is not written as asked.
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, platform::ShownText(path.view()));
  platform::Write(screen, " already exists, kept");
  CheckIo();
  WriteHostNames(screen, path.view(), {});
  platform::WriteLine(screen);
  CheckIo();
}

void TakeSameFile(const Path& path, std::string_view first,
                  bool first_converted) {
  // Another name of a file converted under its first: a name of the
  // converted file too, or it says why it keeps the old text (quiet or
  // not: a reason, not chatter).
  platform::DosError kept =
      first_converted ? Dos().RelinkToConverted(path.view()) : platform::kOk;
  if (CurrentRun().quiet && kept == platform::kOk) return;
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, "file ");
  platform::Write(screen, path.view());
  platform::Write(screen, " is the same file as ");
  platform::Write(screen, first);
  // The first name's own line said why it was not.
  platform::Write(screen, first_converted ? ", converted once"
                                          : ", not converted either");
  CheckIo();
  WriteHostNames(screen, path.view(), {});
  if (kept != platform::kOk) {
    std::string reason = Dos().HostReason(kept);
    platform::Write(screen, "; this name keeps the old text");
    if (!reason.empty())
      platform::Write(screen, " (" + platform::ShownText(reason) + ")");
    CheckIo();
  }
  platform::WriteLine(screen);
  CheckIo();
}

void ReportNamesKeepingOldText() {
  for (const auto& [first, others] : Dos().NamesKeepingOldText()) {
    TextStream& screen = CurrentRun().output;
    platform::Write(screen, "file ");
    platform::Write(screen, platform::ShownText(first));
    platform::Write(screen, ": " + std::to_string(others) +
                                (others == 1 ? " other name keeps"
                                             : " other names keep") +
                                " the old text");
    CheckIo();
    WriteHostNames(screen, first, {});
    platform::WriteLine(screen);
    CheckIo();
  }
}

bool LeftOutAsOwnOutput(const Path& path, bool batch) {
  platform::DosError own = Dos().OwnOutput(path.view());
  if (own == platform::kOk) return false;
  if (!batch) {
    platform::SetIoResult(own);
    CheckIo();
  }
  // A reason, not chatter: shown quiet or not.
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, "file ");
  platform::Write(screen, platform::ShownText(path.view()));
  platform::Write(screen, " is this run's own output, left out");
  CheckIo();
  WriteHostNames(screen, path.view(), {});
  platform::WriteLine(screen);
  CheckIo();
  return true;
}

// The input, padded to 12 columns in one write, and where it goes; in
// place, how many other names the file has.
void WriteListingLine(const Path& input_path, const Path& input_name,
                      const Path& output_path, bool in_place,
                      uint32_t others) {
  TextStream& screen = CurrentRun().output;
  // A name typed for a directory that is not there may hold any byte.
  platform::Write(screen, platform::ShownText(input_path.view()));
  constexpr std::string_view kBlanks = "            ";
  if (input_name.size() < kBlanks.size())
    platform::Write(screen, kBlanks.substr(input_name.size()));
  CheckIo();
  if (!in_place) {
    platform::Write(screen, " --> ");
    platform::Write(screen, platform::ShownText(output_path.view()));
    CheckIo();
  }
  WriteHostNames(screen, input_path.view(),
                 in_place ? std::string_view() : output_path.view());
  // The converted text is a new file under this name: the file's other
  // names (hard links) go on naming the text as it was.
  if (others > 0) {
    platform::Write(screen, " (" + std::to_string(others) +
                                (others == 1 ? " other name keeps"
                                             : " other names keep") +
                                " the old text)");
    CheckIo();
  }
  WriteOutputLine();
}

namespace {

// Whether pure changes anything of the input from where it stands; what
// was read to find out is consumed (moved) unless the first block tells.
bool ChangesAnything(TextStream& input, const platform::PureConversion& pure,
                     bool& moved) {
  for (;;) {
    if (pure.changes(input.buffer + input.pos, input.end - input.pos))
      return true;
    moved = true;
    input.pos = input.end;
    platform::FillBuffer(input);
    CheckIo();
    if (input.pos == input.end) return false;
  }
}

// The lines of a text left as it is: those its conversion shows.
void ShowLeftAsIs(const Path& input_path, const Path& input_name,
                  const PureRoutine& pure, int64_t size) {
  if (!CurrentRun().quiet)
    WriteListingLine(input_path, input_name, input_path, true, 0);
  ClockReading start;
  ReadClock(start);
  pure.report(size);
  ReportElapsed(start);
}

FileOutcome ConvertFileThrough(TextStream& input, TextStream& output,
                               Replacement& replacement, Path input_dir,
                               Path input_name, Path output_dir,
                               Path output_name,
                               const ConversionRoutine& routine,
                               bool text_only, platform::Handle& examined,
                               const PureRoutine* pure) {
  Path input_path = input_dir;
  input_path.Append(input_name);
  Path output_path = output_dir;
  output_path.Append(output_name);
  bool in_place = IsSameFile(input_path, output_path);
  // The output named is another name of the input (a hard link): it is
  // made a name of the converted file after the commit.
  bool output_too = in_place && !(input_path == output_path);

  platform::Bind(input, input_path.view());
  platform::OpenRead(input);
  CheckIo();
  if (in_place && examined == 0 && CurrentRun().defer_held &&
      Dos().HeldByOtherRun(input.handle))
    throw platform::FileFailure{platform::kSharingViolation, {}, true};
  // Another run converting it: waited for briefly; where that run left its
  // converted text under the name, that is the file to take now.
  for (int again = 0;
       in_place && examined == 0 && again < 3 &&
       Dos().AwaitOtherRun(input_path.view(), input.handle);
       ++again) {
    platform::Close(input);
    CheckIo();
    platform::Bind(input, input_path.view());
    platform::OpenRead(input);
    CheckIo();
  }
  // In place nobody named an output that wants the stripped bytes: a
  // program or a UTF-16 text without its mark would be damaged for good.
  if ((text_only || in_place) && !FirstBlockIsText(input)) {
    if (examined != 0) Dos().Close(examined);
    examined = 0;
    platform::Close(input);
    CheckIo();
    ReportBinarySkipped(input_path, text_only);
    return FileOutcome::kSkipped;
  }
  // Nothing to change: nothing is made, the file keeps its inode and
  // times; what its replacement would have refused is refused the same.
  if (in_place && examined == 0 && pure && pure->report &&
      pure->pure.changes && pure->pure.classify &&
      pure->pure.classify(input.buffer + input.pos,
                          std::min<size_t>(input.end - input.pos,
                                           platform::PureConversion::kHeadBlock)) ==
          platform::PureConversion::Kind::kText) {
    bool moved = false;
    platform::DosError refusal = platform::kOk;
    bool late = false;
    if (!ChangesAnything(input, pure->pure, moved) &&
        Dos().LeaveAsIs(input_path.view(), input.handle, refusal, late)) {
      if (!late) {
        platform::SetIoResult(refusal);
        CheckIo();
      }
      if (input.saw_nul) {
        platform::Close(input);
        CheckIo();
        ReportBinarySkipped(input_path, text_only);
        return FileOutcome::kSkipped;
      }
      int64_t size = 0;
      platform::SetIoResult(Dos().FileSize(input.handle, size));
      CheckIo();
      ShowLeftAsIs(input_path, input_name, *pure, size);
      platform::SetIoResult(refusal);
      CheckIo();
      platform::Close(input);
      CheckIo();
      return FileOutcome::kUnchanged;
    }
    if (moved) {
      // Read to its end for nothing: from its start again.
      platform::Close(input);
      CheckIo();
      platform::Bind(input, input_path.view());
      platform::OpenRead(input);
      CheckIo();
      FirstBlockIsText(input);
    }
  }

  if (examined != 0) {
    // The old output keeps its place until the new text is whole.
    Path temp_name = support::UniqueTempName(output_dir);
    for (;;) {
      Path temp_path = output_dir;
      temp_path.Append(temp_name);
      platform::Bind(output, temp_path.view());
      replacement.made_name = temp_path;
      platform::OpenReplacingOutput(output, output_path.view(), examined,
                                    input, replacement.id);
      if (platform::PendingIoResult() != platform::kFileExists) break;
      platform::TakeIoResult();
      temp_name = support::NextTempName(output_dir, temp_name);
    }
    replacement.begun = platform::PendingIoResult() == 0;
  } else if (in_place) {
    // The new file is always one this run creates: a name that proves
    // taken at the create, by anything, moves on to the next one.
    Path temp_name = support::UniqueTempName(input_dir);
    for (;;) {
      Path temp_path = input_dir;
      temp_path.Append(temp_name);
      platform::Bind(output, temp_path.view());
      replacement.made_name = temp_path;
      platform::OpenReplacing(output, input, replacement.id);
      if (platform::PendingIoResult() != platform::kFileExists) break;
      platform::TakeIoResult();
      temp_name = support::NextTempName(input_dir, temp_name);
    }
    replacement.begun = platform::PendingIoResult() == 0;
  } else {
    platform::Bind(output, output_path.view());
    platform::OpenWriteFrom(output, input);
  }
  CheckIo();
  // The replacement keeps what it needs of the output's handle.
  if (examined != 0) Dos().Close(examined);
  examined = 0;

  if (!CurrentRun().quiet) {
    uint32_t others =
        in_place && !text_only ? Dos().OtherNames(input.handle) : 0;
    if (output_too && others > 0) --others;
    WriteListingLine(input_path, input_name, output_path, in_place, others);
  }

  ClockReading start;
  ReadClock(start);
  uint32_t stamp = 0;
  if (Dos().GetStamp(input.handle, stamp) != platform::kOk) stamp = 0;
  // The size of the file being read, not of whatever has the name now.
  int64_t byte_count = 0;
  platform::SetIoResult(Dos().FileSize(input.handle, byte_count));
  CheckIo();
  bool success = false;
  RunConversion(input, output, byte_count, routine, success);
  ReportElapsed(start);

  platform::Close(input);
  CheckIo();
  // The stamp goes on through the handle that wrote the text, once the last
  // of it is written: a stamp set on a handle holds through its close.
  platform::WriteOut(output);
  CheckIo();
  int64_t written = byte_count;
  if (Dos().FileSize(output.handle, written) != platform::kOk)
    written = byte_count;
  FileOutcome outcome =
      written == byte_count ? FileOutcome::kUnchanged : FileOutcome::kConverted;
  if (!CurrentRun().touch) Dos().SetStamp(output.handle, stamp);
  platform::Close(output);
  CheckIo();

  if (!in_place) {
    // The success flag is not looked at: the output stays as written.
    if (replacement.begun) replacement.Commit();
    return outcome;
  }
  // A NUL past the first block: a binary after all, which in place would
  // be damaged for good. It stays exactly as it was.
  if (input.saw_nul) {
    replacement.Abandon();
    ReportBinarySkipped(input_path, text_only);
    return FileOutcome::kSkipped;
  }
  if (!success) {
    WriteOutputLine();
    platform::BeginQuestion();
    WriteOutput(
        "Do you want me to replace the file with the errorneous translation? ");
    while (platform::KeyPending()) support::DrainKey();
    if (!support::AskYesNoLine()) {
      replacement.Abandon();
      return FileOutcome::kSkipped;
    }
  }
  replacement.Commit();
  if (output_too) TakeSameFile(output_path, input_path.view());
  return outcome;
}

}  // namespace

FileOutcome ConvertFile(Path input_dir, Path input_name, Path output_dir,
                        Path output_name, const ConversionRoutine& routine,
                        bool text_only, platform::Handle examined,
                        const PureRoutine* pure) {
  TextStream input;
  TextStream output;
  Replacement replacement;
  try {
    return ConvertFileThrough(input, output, replacement, input_dir,
                              input_name, output_dir, output_name, routine,
                              text_only, examined, pure);
  } catch (const platform::FileFailure&) {
    // The run goes on: what this file held is given back now, not at the
    // end of the run (a thousand failures must not hold a thousand
    // descriptors), and its new file goes.
    if (examined != 0) Dos().Close(examined);
    if (input.mode != platform::StreamMode::kClosed) platform::Close(input);
    platform::TakeIoResult();
    if (output.mode != platform::StreamMode::kClosed) platform::Close(output);
    platform::TakeIoResult();
    if (replacement.begun) {
      replacement.begun = false;
      Dos().AbandonReplacement(replacement.id);
    } else if (replacement.left_name.size() > 0) {
      // Refused at the commit: the new file stayed under its name.
      Dos().Delete(replacement.left_name.view());
    }
    platform::TakeIoResult();
    throw;
  }
}

}  // namespace zarnel::driver
