#include "platform/termination.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/machine.h"
#include "platform/shown_text.h"

namespace zarnel::platform {

ReportLine::ReportLine(int code, const CountedText<9>& where) {
  size = std::snprintf(text, sizeof text, "Runtime error %03d at %.*s.\r\n",
                       code, int(where.size()), where.view().data());
}

namespace {

uint16_t ModuleNumber(std::string_view file) {
  size_t slash = file.find_last_of('/');
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  // FNV-1a folded to 16 bits: stable for a file name across builds.
  uint32_t h = 2166136261u;
  for (char c : file) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return static_cast<uint16_t>(h ^ (h >> 16));
}

void WriteReport(int code, const CountedText<9>& where) {
  ReportLine report(code, where);
  const char* line = report.text;
  int n = report.size;
  uint32_t moved = 0;
  // Through DOS standard output, so it follows a redirection; when that is
  // what failed (a full disk), the screen shows it instead of nobody.
  DosError e = kOk;
  if (!CurrentEnding().report_on_screen)
    e = Dos().Write(1, line, static_cast<uint32_t>(n), moved);
  if (e != kOk || moved < static_cast<uint32_t>(n)) {
    if (Screen().CursorColumn() != 1) Screen().Write("\r\n");
    Screen().Write(std::string_view(line, n));
  }
  // Then, on the screen, what the failure was in the host's terms.
  std::string reason = Dos().HostReason(static_cast<DosError>(code));
  if (!reason.empty()) {
    if (Screen().CursorColumn() != 1) Screen().Write("\r\n");
    Screen().Write("zarnel: " + ShownText(reason) + "\r\n");
  }
}

[[noreturn]] void End(int code, int error, const CountedText<9>& where) {
  RunEnding& ending = CurrentEnding();
  if (!ending.started) {
    ending.started = true;
    int close_error =
        ending.close_standard_streams ? ending.close_standard_streams() : 0;
    CountedText<9> at = where;
    if (error == 0 && close_error != 0) {
      error = close_error;
      code = close_error;
      at = LocationOf(std::source_location::current());
    }
    if (error != 0) WriteReport(error, at);
  }
  Screen().Flush();
  throw Termination{code};
}

}  // namespace

int TakeIoResult() {
  RunEnding& e = CurrentEnding();
  int r = e.io_result;
  e.io_result = 0;
  return r;
}

CountedText<9> LocationOf(const std::source_location& where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", ModuleNumber(where.file_name()),
                static_cast<unsigned>(where.line() & 0xFFFF));
  return CountedText<9>(text);
}

void Halt(int code) { End(code, 0, {}); }

void RunError(int code, std::source_location where) {
  RunEnding& ending = CurrentEnding();
  if (ending.file_scope > 0 && !ending.started && code != kErrDiskFull &&
      code != kErrHeapFull)
    throw FileFailure{code, Dos().HostCause(static_cast<DosError>(code))};
  End(code, code, LocationOf(where));
}

}  // namespace zarnel::platform
