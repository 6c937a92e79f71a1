#ifndef ZARNEL_SUPPORT_NAME_QUEUE_H_
#define ZARNEL_SUPPORT_NAME_QUEUE_H_

#include <cstdint>

#include "platform/counted_text.h"

namespace zarnel::support {

struct QueueNode {
  void* value;
  QueueNode* next;
};

// First in, first out, on the program heap. A plain variable of its user;
// Init makes it empty without allocating anything.
struct NameQueue {
  QueueNode* last = nullptr;
  QueueNode* first = nullptr;
  // 32 bits: a directory may hold more than 65535 matching names, and a
  // count that wrapped would end the batch with names still queued.
  uint32_t count = 0;
};

void Init(NameQueue& queue);
// A null pointer is not stored: it rings the bell on standard output.
void PutPointer(NameQueue& queue, void* value);
// Null when the queue is empty.
void* GetPointer(NameQueue& queue);
// Each text is kept as a heap copy of its length plus one bytes.
void Put(NameQueue& queue, const platform::CountedText<255>& text);
// The empty text for an empty queue.
platform::CountedText<255> Get(NameQueue& queue);
bool IsEmpty(const NameQueue& queue);

}  // namespace zarnel::support

#endif  // ZARNEL_SUPPORT_NAME_QUEUE_H_
