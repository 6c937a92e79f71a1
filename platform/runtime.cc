#include "platform/runtime.h"

#include <new>

namespace zarnel::platform {
namespace {

RunState* current = nullptr;

// Closes the standard streams, input first; gives the error of the last
// write-out of standard output, if any.
int CloseStandardStreams() {
  RunState& rt = CurrentRun();
  rt.ending.io_result = 0;
  if (rt.input.mode != StreamMode::kClosed) Close(rt.input);
  rt.ending.io_result = 0;
  if (rt.output.mode != StreamMode::kClosed) Close(rt.output);
  return TakeIoResult();
}

}  // namespace

RunState& CurrentRun() { return *current; }
DosServices& Dos() { return current->dos; }
ScreenKeyboard& Screen() { return current->screen; }
RunEnding& CurrentEnding() { return current->ending; }

Heap::~Heap() {
  for (const Slot& slot : slots_) ::operator delete(slot.block);
  for (const auto& spare : spares_) ::operator delete(spare.first);
}

size_t Heap::Home(const void* block) const {
  // Blocks of one KiB of memory share a stretch of 64 slots, in address
  // order: a queue given back in the order it was taken reads the table
  // from one end to the other. The stretches are spread by Fibonacci
  // hashing (the top bits of the product; shift_ is 64 minus their number).
  uint64_t x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block));
  uint64_t stretch = ((x >> 10) * 0x9E3779B97F4A7C15ull) >> shift_;
  return static_cast<size_t>((stretch + ((x >> 4) & 63)) & (slots_.size() - 1));
}

Heap::Slot* Heap::Find(const void* block) {
  if (slots_.empty() || block == nullptr) return nullptr;
  for (size_t i = Home(block);; i = (i + 1) & (slots_.size() - 1)) {
    if (slots_[i].block == block) return &slots_[i];
    if (slots_[i].block == nullptr) return nullptr;
  }
}

void Heap::Note(void* block, size_t size) {
  if (2 * (count_ + 1) > slots_.size()) {
    std::vector<Slot> old(slots_.empty() ? 64 : 2 * slots_.size());
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots_.size(); n > 1; n >>= 1) --shift_;
    count_ = 0;
    for (const Slot& slot : old)
      if (slot.block) Note(slot.block, slot.size);
  }
  size_t i = Home(block);
  while (slots_[i].block) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = {block, size};
  ++count_;
}

void Heap::Forget(Slot* slot) {
  // Later members of its run move back into the gap, so that every block
  // stays reachable from its home slot without markers of removal.
  size_t mask = slots_.size() - 1;
  size_t i = static_cast<size_t>(slot - slots_.data());
  for (size_t j = (i + 1) & mask; slots_[j].block; j = (j + 1) & mask) {
    size_t home = Home(slots_[j].block);
    bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = Slot();
  --count_;
}

void* Heap::Take(size_t size) {
  if (size > LargestFree()) RunError(kErrHeapFull);
  void* block = nullptr;
  for (auto& spare : spares_) {
    if (spare.first && spare.second == size) {
      block = spare.first;
      spare = {};
      break;
    }
  }
  if (!block) block = ::operator new(size == 0 ? 1 : size);
  Note(block, size);
  used_ += size;
  return block;
}

void Heap::Give(void* block, size_t size) {
  Slot* slot = Find(block);
  if (!slot || slot->size != size) RunError(kErrHeapUnknownBlock);
  used_ -= size;
  Forget(slot);
  for (auto& spare : spares_) {
    if (!spare.first) {
      spare = {block, size};
      return;
    }
  }
  ::operator delete(block);
}

void StartConsole() {
  RunState& rt = CurrentRun();
  BindConsole(rt.input);
  OpenRead(rt.input);
  BindConsole(rt.output);
  OpenWrite(rt.output);
}

void WriteOutput(std::string_view text, std::source_location where) {
  Write(CurrentRun().output, text);
  CheckIo(where);
}

void WriteOutputLine(std::string_view text, std::source_location where) {
  WriteLine(CurrentRun().output, text);
  CheckIo(where);
}

int RunGuarded(Machine& machine, const std::function<void()>& body) {
  RunState rt(machine);
  rt.ending.close_standard_streams = CloseStandardStreams;
  RunState* previous = current;
  current = &rt;
  int code = 0;
  try {
    Bind(rt.input, "");
    OpenRead(rt.input);
    Bind(rt.output, "");
    OpenWrite(rt.output);
    rt.ending.io_result = 0;
    body();
    Halt(0);
  } catch (const Termination& t) {
    code = t.code;
  } catch (const std::bad_alloc&) {
    // Memory ran out outside the program's own heap (a huge directory
    // under a memory limit): the heap's run-time error all the same.
    try {
      RunError(kErrHeapFull);
    } catch (const Termination& t) {
      code = t.code;
    }
  }
  current = previous;
  return code;
}

}  // namespace zarnel::platform
