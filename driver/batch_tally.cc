/*
 * Keeps count of what became of a batch's files and writes lines about them to the run's output:
 * one for a file that failed, one of totals. CheckIo follows each write, so its result is looked
 * at before the next one starts.
 */
#include "driver/batch_tally.h"

#include <string>

#include "platform/runtime.h"
#include "platform/shown_text.h"

namespace zarnel::driver {

using platform::CheckIo;
using platform::CurrentRun;

// A failure has no outcome here: Failed counts it, so a file must go to one of the two, once, for
// total() to be right.
void BatchTally::Count(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kConverted:
      ++converted;
      break;
    case FileOutcome::kUnchanged:
      ++unchanged;
      break;
    case FileOutcome::kSkipped:
      ++skipped;
      break;
  }
}

void ReportFileFailed(std::string_view shown_path,
                      const platform::FileFailure& failure, bool check) {
  std::string cause = failure.cause;
  if (cause.empty()) cause = "run-time error " + std::to_string(failure.code);
  // A reason that says already what was not done says it once.
  bool said = cause.find("; not ") != std::string::npos;
  // With code 5, an empty cause and check off, the path A.TXT gives "zarnel: A.TXT: run-time error
  // 5, not converted".
  std::string line = "zarnel: " + platform::ShownText(shown_path) + ": " +
                     platform::ShownText(cause) +
                     (said ? "" : check ? ", not checked" : ", not converted");
  platform::TextStream& screen = CurrentRun().output;
  platform::Write(screen, line);
  CheckIo();
  platform::WriteLine(screen);
  CheckIo();
}

void ReportTally(const BatchTally& tally) {
  // Failures are in the total, so one file converted and one failed still get the line.
  if (CurrentRun().quiet || tally.total() < 2) return;
  std::string line = "zarnel: " + std::to_string(tally.converted) +
                     (tally.check ? " to convert, " : " converted, ") +
                     std::to_string(tally.unchanged) + " unchanged, " +
                     std::to_string(tally.skipped) + " skipped, " +
                     std::to_string(tally.failed) + " failed";
  platform::TextStream& screen = CurrentRun().output;
  platform::Write(screen, line);
  CheckIo();
  platform::WriteLine(screen);
  CheckIo();
}

}  // namespace zarnel::driver
