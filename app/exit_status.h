#ifndef ZARNEL_APP_EXIT_STATUS_H_
#define ZARNEL_APP_EXIT_STATUS_H_

#include <string_view>

#include "platform/dos_codes.h"
#include "platform/dos_services.h"
#include "platform/termination.h"

namespace zarnel::app {

// Every status the program can end with, once each: the manual's EXIT
// STATUS lists the same (tests/app/exit_status_test.cc), and every end the
// end-to-end tests see is one of them. A run-time error ends with the DOS
// code that the host gave the call or the stream's own number. Ctrl-C and
// a reader of standard output that went away end it by a signal instead.
struct ExitStatus {
  int code;
  std::string_view why;
};

inline constexpr ExitStatus kExitStatuses[] = {
    {0, "a normal run; --help, --version"},
    {1, "usage, help text, a name not found or too long, a refused "
        "command line; --check: some file holds the character"},
    {platform::kFileNotFound, "file not found; --check: any failure"},
    {platform::kPathNotFound, "path not found"},
    {platform::kTooManyOpenFiles, "too many open files"},
    {platform::kAccessDenied, "access denied"},
    {platform::kInvalidHandle, "the system called a descriptor bad (EBADF)"},
    {platform::kInsufficientMemory,
     "the system had no memory for a file call (ENOMEM)"},
    {platform::kNotSameDevice, "a rename across file systems (EXDEV)"},
    {platform::kSharingViolation,
     "the file is converted by another run, or changed meanwhile"},
    {platform::kErrDiskFull, "disk full, a short write"},
    {platform::kErrNotBound, "a stream not bound"},
    {platform::kErrNotOpen, "a stream not open"},
    {platform::kErrNotInput, "a stream not open for reading"},
    {platform::kErrNotOutput, "a stream not open for writing"},
    {platform::kWriteProtected, "a read-only file system"},
    {platform::kNotReady, "a device that cannot be used"},
    {platform::kDeviceFault, "an input/output error writing, a broken pipe"},
    {platform::kReadFault, "an input/output error reading"},
    {platform::kErrHeapFull, "the heap cannot supply a block"},
    {platform::kErrHeapUnknownBlock, "the heap is given back a block it "
                                     "does not know"},
    {platform::kExitNoTerminal, "a question no terminal can answer"},
    {platform::kExitBreak, "Ctrl-Break; a DOS older than 3.0"},
};

constexpr bool IsExitStatus(int code) {
  for (const ExitStatus& s : kExitStatuses)
    if (s.code == code) return true;
  return false;
}

}  // namespace zarnel::app

#endif  // ZARNEL_APP_EXIT_STATUS_H_
