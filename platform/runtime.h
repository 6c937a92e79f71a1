#ifndef ZARNEL_PLATFORM_RUNTIME_H_
#define ZARNEL_PLATFORM_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/machine.h"
#include "platform/termination.h"
#include "platform/text_stream.h"

namespace zarnel::platform {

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
  // A few blocks given back, kept for the next take of their size: a batch
  // takes and gives the same buffers for every file.
  static constexpr size_t kSpares = 4;
  std::pair<void*, size_t> spares_[kSpares] = {};
  // The bookkeeping of blocks given back, taken again with them.
  std::unordered_map<void*, size_t>::node_type spare_nodes_[kSpares];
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
  RunEnding ending;       // the pending error and the way out
  uint8_t file_mode = 2;  // default access mode of opens
  TextStream input;
  TextStream output;
  // An output stream bound to the screen, never redirected.
  TextStream console_channel;
};

// The run in progress.
RunState& CurrentRun();

// Binds standard input to the keyboard and standard output to the screen.
void StartConsole();

// Writes text on standard output, with a line end after it in the same
// write for WriteOutputLine, and checks: a failure ends the run with the
// report of the caller's place.
void WriteOutput(std::string_view text,
                 std::source_location where = std::source_location::current());
void WriteOutputLine(
    std::string_view text = {},
    std::source_location where = std::source_location::current());

// Sets up a fresh RunState, binds the standard streams to handles 0 and 1,
// runs body and returns the exit code it ended with (0 when it returned).
int RunGuarded(Machine& machine, const std::function<void()>& body);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_RUNTIME_H_
