#ifndef ZARNEL_PLATFORM_RUNTIME_H_
#define ZARNEL_PLATFORM_RUNTIME_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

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
  // The blocks taken, by address, in one open-addressed table: a big
  // batch's queue gives back tens of thousands of them in the order it
  // took them, and neighbours in memory are neighbours here.
  struct Slot {
    void* block = nullptr;
    size_t size = 0;
  };
  size_t Home(const void* block) const;
  Slot* Find(const void* block);
  void Note(void* block, size_t size);
  void Forget(Slot* slot);

  // Blocks of up to 32 bytes (a queue holds two for every name of a big
  // directory) come from pages of one block size each, and a byte a block
  // tells its size: no allocation and no table slot of their own.
  static constexpr size_t kSmallMost = 32;
  static constexpr size_t kPageSize = 64 * 1024;
  struct Page {
    char* base = nullptr;
    uint8_t unit = 0;  // the block size: 16 or 32
    // Per block: its size plus one while taken, 0 while free.
    std::vector<uint8_t> sizes;
  };
  void* TakeSmall(size_t size);
  bool GiveSmall(void* block, size_t size);
  std::vector<Page> pages_;  // by base address
  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* free_[2] = {};  // given back, by size class
  char* fresh_[2] = {};      // the rest of the newest page of each class
  char* fresh_end_[2] = {};

  size_t capacity_;
  size_t used_ = 0;
  std::vector<Slot> slots_;  // a power of two in size, at most half full
  size_t count_ = 0;
  int shift_ = 64;
  // A few blocks given back, kept for the next take of their size: a batch
  // takes and gives the same buffers for every file.
  static constexpr size_t kSpares = 4;
  std::pair<void*, size_t> spares_[kSpares] = {};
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
  // The screen shows only what the user must see: questions, errors and
  // their reasons; no banner, listing lines, counts or seconds.
  bool quiet = false;
  // A converted file keeps its input's time unless touch: then it has the
  // time it was written.
  bool touch = false;
  // A file another run holds is not waited for but failed as held
  // elsewhere (FileFailure::held_elsewhere), for the batch to come back to
  // once its own files ahead are done: two runs each waiting for a file
  // the other holds ahead would wait for nothing.
  bool defer_held = false;
  // An existing output: asked about, always kept (--no-clobber) or always
  // replaced (--force).
  enum class Overwrite : uint8_t { kAsk, kKeep, kReplace };
  Overwrite overwrite = Overwrite::kAsk;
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
