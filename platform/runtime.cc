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
  for (const auto& block : blocks_) ::operator delete(block.first);
  for (const auto& spare : spares_) ::operator delete(spare.first);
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
  bool noted = false;
  for (auto& node : spare_nodes_) {
    if (node.empty()) continue;
    node.key() = block;
    node.mapped() = size;
    blocks_.insert(std::move(node));
    noted = true;
    break;
  }
  if (!noted) blocks_.emplace(block, size);
  used_ += size;
  return block;
}

void Heap::Give(void* block, size_t size) {
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second != size) RunError(kErrHeapUnknownBlock);
  used_ -= size;
  bool kept = false;
  for (auto& node : spare_nodes_) {
    if (!node.empty()) continue;
    node = blocks_.extract(it);
    kept = true;
    break;
  }
  if (!kept) blocks_.erase(it);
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
