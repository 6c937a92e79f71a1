#include "platform/runtime.h"

#include <algorithm>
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
  for (const Page& page : pages_)
    ::operator delete(page.base, std::align_val_t(kPageSize));
}

void* Heap::TakeSmall(size_t size) {
  int cls = size > 16 ? 1 : 0;
  size_t unit = cls ? 32 : 16;
  char* block;
  if (FreeBlock* f = free_[cls]) {
    free_[cls] = f->next;
    block = reinterpret_cast<char*>(f);
  } else {
    if (fresh_[cls] == fresh_end_[cls]) {
      // Pages are aligned to their size: a block's page is found from its
      // address alone.
      Page page;
      page.base = static_cast<char*>(
          ::operator new(kPageSize, std::align_val_t(kPageSize)));
      page.unit = uint8_t(unit);
      page.sizes.assign(kPageSize / unit, 0);
      auto at = std::lower_bound(
          pages_.begin(), pages_.end(), page.base,
          [](const Page& p, const char* base) { return p.base < base; });
      fresh_[cls] = page.base;
      fresh_end_[cls] = page.base + kPageSize;
      pages_.insert(at, std::move(page));
    }
    block = fresh_[cls];
    fresh_[cls] += unit;
  }
  auto base = reinterpret_cast<uintptr_t>(block) & ~uintptr_t(kPageSize - 1);
  auto page = std::lower_bound(
      pages_.begin(), pages_.end(), base,
      [](const Page& p, uintptr_t b) { return uintptr_t(p.base) < b; });
  page->sizes[(block - page->base) / unit] = uint8_t(size + 1);
  return block;
}

// False when the block is not from a page; a block of a page that is not
// taken, or not of that size, is the heap's error.
bool Heap::GiveSmall(void* block, size_t size) {
  auto at = reinterpret_cast<uintptr_t>(block);
  uintptr_t base = at & ~uintptr_t(kPageSize - 1);
  auto page = std::lower_bound(
      pages_.begin(), pages_.end(), base,
      [](const Page& p, uintptr_t b) { return uintptr_t(p.base) < b; });
  if (page == pages_.end() || uintptr_t(page->base) != base) return false;
  size_t offset = at - base;
  uint8_t& tag = page->sizes[offset / page->unit];
  if (offset % page->unit != 0 || size > kSmallMost || tag != size + 1)
    RunError(kErrHeapUnknownBlock);
  tag = 0;
  int cls = page->unit == 32 ? 1 : 0;
  free_[cls] = new (block) FreeBlock{free_[cls]};
  return true;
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
  if (size <= kSmallMost) {
    void* small = TakeSmall(size);
    used_ += size;
    return small;
  }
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
  if (block && GiveSmall(block, size)) {
    used_ -= size;
    return;
  }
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
  } catch (const FileFailure& f) {
    // Out of every scope that would have gone on: the run's end after all.
    try {
      RunError(f.code);
    } catch (const Termination& t) {
      code = t.code;
    }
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
