#ifndef ZARNEL_PLATFORM_TERMINATION_H_
#define ZARNEL_PLATFORM_TERMINATION_H_

#include <source_location>
#include <string>

#include "platform/counted_text.h"

namespace zarnel::platform {

// Run-time error numbers of the program's own.
constexpr int kErrDiskFull = 101;
constexpr int kErrNotBound = 102;
constexpr int kErrNotOpen = 103;
constexpr int kErrNotInput = 104;
constexpr int kErrNotOutput = 105;
constexpr int kErrHeapFull = 203;
constexpr int kErrHeapUnknownBlock = 204;
constexpr int kExitBreak = 255;
// A question with no terminal to ask on: a code of its own, which no DOS
// or host error gives, so that a script (and ssh's 255) tells it apart.
constexpr int kExitNoTerminal = 96;

// Thrown to unwind to RunGuarded; nothing else catches it.
struct Termination {
  int code;
};

// Thrown instead, inside a FileScope, by a run-time error that is one
// file's alone: the run goes on without that file. A full disk and a full
// heap are the run's, and end it as ever.
struct FileFailure {
  int code;
  // The host's reason, taken at once: what the file's clean-up calls on
  // the way up would make the machine forget.
  std::string cause;
  // The file is another run's at the moment (its lock): this run, holding
  // files of its own ahead, did not wait, and comes back to it later.
  bool held_elsewhere = false;
};

// The pending error and the way out of one run; the run's state holds it.
struct RunEnding {
  int io_result = 0;     // the pending error
  bool started = false;  // the way out has begun
  // Standard output carries the run's findings, kept machine-readable:
  // the run-time error report goes to the screen instead.
  bool report_on_screen = false;
  // Closes the standard streams, input first, and gives the error of the
  // last write-out of standard output. Installed by the run's set-up,
  // which lives above the streams.
  int (*close_standard_streams)() = nullptr;
  // FileScope depth: a run-time error inside one is a FileFailure.
  int file_scope = 0;
};

// The ending of the run in progress.
RunEnding& CurrentEnding();

// The pending error: the first one set stays until it is taken.
inline void SetIoResult(int code) {
  RunEnding& e = CurrentEnding();
  if (e.io_result == 0) e.io_result = code;
}
inline int PendingIoResult() { return CurrentEnding().io_result; }
int TakeIoResult();

// Ends the program: closes standard input, then standard output, and
// unwinds with the exit code. A failing last write-out of standard output
// is reported as a run-time error.
[[noreturn]] void Halt(int code);
// The run-time error report, then the end with the error number.
[[noreturn]] void RunError(
    int code, std::source_location where = std::source_location::current());
// Ends the program with the report when an error is pending.
inline void CheckIo(
    std::source_location where = std::source_location::current()) {
  if (PendingIoResult() != 0) [[unlikely]]
    RunError(TakeIoResult(), where);
}

// While one lives, a run-time error of one file ends that file only (the
// Unix form, which goes on with the next one).
class FileScope {
 public:
  FileScope() { ++CurrentEnding().file_scope; }
  ~FileScope() { --CurrentEnding().file_scope; }
  FileScope(const FileScope&) = delete;
  FileScope& operator=(const FileScope&) = delete;
};

// The report's location: module number and line, as XXXX:XXXX.
CountedText<9> LocationOf(const std::source_location& where);

// The report's line: "Runtime error NNN at XXXX:XXXX." and CR LF, made
// without the heap (it may be what ran out).
struct ReportLine {
  ReportLine(int code, const CountedText<9>& where);
  char text[40];
  int size = 0;
};

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_TERMINATION_H_
