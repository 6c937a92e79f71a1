/*
 * Keeps heap nodes in a singly linked first-in, first-out queue whose count decides when it is
 * empty. A text travels as a counted heap copy: Put hands the copy to PutPointer, and Get takes it
 * back through GetPointer, rebuilds the text and returns the bytes to the heap.
 */
#include "support/name_queue.h"

#include <cstring>
#include <new>

#include "platform/runtime.h"
#include "platform/text_stream.h"

namespace zarnel::support {

using platform::CurrentRun;

void Init(NameQueue& queue) {
  queue.last = nullptr;
  queue.first = nullptr;
  queue.count = 0;
}

void PutPointer(NameQueue& queue, void* value) {
  if (value == nullptr) {
    platform::WriteOutput("\a");
    return;
  }
  ++queue.count;
  void* block = CurrentRun().heap.Take(sizeof(QueueNode));
  QueueNode* node = new (block) QueueNode{value, nullptr};
  if (queue.last == nullptr) {
    queue.first = node;
  } else {
    queue.last->next = node;
  }
  queue.last = node;
}

void* GetPointer(NameQueue& queue) {
  if (queue.count == 0) return nullptr;
  --queue.count;
  QueueNode* node = queue.first;
  void* value = node->value;
  queue.first = node->next;
  // Without this, the next PutPointer would link its node behind the one given back below and
  // first would stay null.
  if (queue.first == nullptr) queue.last = nullptr;
  CurrentRun().heap.Give(node, sizeof(QueueNode));
  return value;
}

// The copy is the length byte and the characters, nothing more.
void Put(NameQueue& queue, const platform::CountedText<255>& text) {
  size_t length = text.size();
  auto* copy = static_cast<unsigned char*>(CurrentRun().heap.Take(length + 1));
  copy[0] = static_cast<unsigned char>(length);
  if (length > 0) std::memcpy(copy + 1, text.data(), length);
  PutPointer(queue, copy);
}

platform::CountedText<255> Get(NameQueue& queue) {
  auto* copy = static_cast<unsigned char*>(GetPointer(queue));
  if (copy == nullptr) return {};
  size_t length = copy[0];
  platform::CountedText<255> text(
      std::string_view(reinterpret_cast<char*>(copy + 1), length));
  // The size must equal what Put took, so three characters give back 3 + 1 = 4 bytes; Get
  // therefore suits only entries stored by Put.
  CurrentRun().heap.Give(copy, length + 1);
  return text;
}

bool IsEmpty(const NameQueue& queue) { return queue.count == 0; }

}  // namespace zarnel::support
