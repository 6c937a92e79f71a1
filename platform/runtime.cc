#include "platform/runtime.h"

#include <cstdio>
#include <string_view>

#include "platform/console.h"

namespace zarnel::platform {
namespace {

RunState* current = nullptr;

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

// Closes the standard streams, input first; gives the error of the last
// write-out of standard output, if any.
int CloseStandardStreams() {
  RunState& rt = CurrentRun();
  rt.io_result = 0;
  if (rt.input.mode != StreamMode::kClosed) Close(rt.input);
  rt.io_result = 0;
  if (rt.output.mode != StreamMode::kClosed) Close(rt.output);
  return TakeIoResult();
}

void WriteReport(int code, const CountedText<9>& where) {
  char line[40];
  int n = std::snprintf(line, sizeof line, "Runtime error %03d at %s.\r\n",
                        code, where.str().c_str());
  uint32_t moved = 0;
  // Through DOS standard output, so it follows a redirection; when that is
  // what failed (a full disk), the screen shows it instead of nobody.
  DosError e = Dos().Write(1, line, static_cast<uint32_t>(n), moved);
  if (e != kOk || moved < static_cast<uint32_t>(n)) {
    if (Screen().CursorColumn() != 1) Screen().Write("\r\n");
    Screen().Write(std::string_view(line, n));
  }
}

[[noreturn]] void End(int code, int error, const CountedText<9>& where) {
  RunState& rt = CurrentRun();
  if (!rt.ending) {
    rt.ending = true;
    int close_error = CloseStandardStreams();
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

RunState& CurrentRun() { return *current; }

int TakeIoResult() {
  int r = CurrentRun().io_result;
  CurrentRun().io_result = 0;
  return r;
}

Heap::~Heap() {
  for (const auto& block : blocks_) ::operator delete(block.first);
}

void* Heap::Take(size_t size) {
  if (size > LargestFree()) RunError(kErrHeapFull);
  void* block = ::operator new(size == 0 ? 1 : size);
  blocks_.emplace(block, size);
  used_ += size;
  return block;
}

void Heap::Give(void* block, size_t size) {
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second != size) RunError(kErrHeapUnknownBlock);
  used_ -= size;
  blocks_.erase(it);
  ::operator delete(block);
}

CountedText<9> LocationOf(const std::source_location& where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", ModuleNumber(where.file_name()),
                static_cast<unsigned>(where.line() & 0xFFFF));
  return CountedText<9>(text);
}

void Halt(int code) { End(code, 0, {}); }

void RunError(int code, std::source_location where) {
  End(code, code, LocationOf(where));
}

int RunGuarded(Machine& machine, const std::function<void()>& body) {
  RunState rt(machine);
  RunState* previous = current;
  current = &rt;
  int code = 0;
  try {
    Bind(rt.input, "");
    OpenRead(rt.input);
    Bind(rt.output, "");
    OpenWrite(rt.output);
    rt.io_result = 0;
    body();
    Halt(0);
  } catch (const Termination& t) {
    code = t.code;
  }
  current = previous;
  return code;
}

}  // namespace zarnel::platform
