#ifndef ZARNEL_PLATFORM_RUNTIME_H_
#define ZARNEL_PLATFORM_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <unordered_map>

#include "platform/machine.h"
#include "platform/text_stream.h"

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

// Thrown to unwind to RunGuarded; nothing else catches it.
struct Termination {
  int code;
};

// Blocks of a fixed total. The largest free block is what is not taken:
// the program only needs the sum to behave like DOS's free memory.
class Heap {
 public:
  explicit Heap(size_t capacity) : capacity_(capacity) {}
  // What the program still holds goes back at its end, as DOS frees it.
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;
  void* Take(size_t size);              // error 203 when it cannot
  void Give(void* block, size_t size);  // error 204 for an unknown block
  size_t LargestFree() const { return capacity_ - used_; }
  size_t Used() const { return used_; }

 private:
  size_t capacity_;
  size_t used_ = 0;
  std::unordered_map<void*, size_t> blocks_;
};

// Everything program-wide that the platform owns, fresh for every run.
struct RunState {
  explicit RunState(Machine& m)
      : dos(m.Dos()), screen(m.Screen()), heap(m.HeapSize()) {}
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;

  DosServices& dos;
  ScreenKeyboard& screen;
  Heap heap;
  int io_result = 0;      // the pending error
  uint8_t file_mode = 2;  // default access mode of opens
  TextStream input;
  TextStream output;
  bool ending = false;
};

// The run in progress.
RunState& CurrentRun();
inline DosServices& Dos() { return CurrentRun().dos; }
inline ScreenKeyboard& Screen() { return CurrentRun().screen; }

// Sets up a fresh RunState, binds the standard streams to handles 0 and 1,
// runs body and returns the exit code it ended with (0 when it returned).
int RunGuarded(Machine& machine, const std::function<void()>& body);

// The pending error: the first one set stays until it is taken.
inline void SetIoResult(int code) {
  if (CurrentRun().io_result == 0) CurrentRun().io_result = code;
}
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
  if (CurrentRun().io_result != 0) [[unlikely]]
    RunError(TakeIoResult(), where);
}

// The report's location: module number and line, as XXXX:XXXX.
CountedText<9> LocationOf(const std::source_location& where);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_RUNTIME_H_
