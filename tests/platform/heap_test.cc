#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::platform {
namespace {

using sim::SimMachine;

// Blocks given back in any order, some of them taken again at once: each
// keeps its bytes while held, the sum comes back to nothing, and a block
// given twice or a size that is not the block's is refused.
TEST(HeapTest, BlocksComeBackInAnyOrderAndOnlyOnce) {
  SimMachine machine;
  int code = RunGuarded(machine, [&] {
    Heap& heap = CurrentRun().heap;
    size_t before = heap.Used();
    std::mt19937 random(7);
    std::vector<std::pair<unsigned char*, size_t>> held;
    for (size_t i = 0; i < 5000; ++i) {
      size_t size = 1 + i % 40;
      auto* block = static_cast<unsigned char*>(heap.Take(size));
      std::memset(block, int(i & 0xff), size);
      held.emplace_back(block, size);
    }
    std::shuffle(held.begin(), held.end(), random);
    for (size_t i = 0; i < held.size(); ++i) {
      auto [block, size] = held[i];
      size_t n = std::count(block, block + size, block[0]);
      ASSERT_EQ(n, size) << i;  // nobody else's bytes went into it
      heap.Give(block, size);
      if (i % 3 == 0) {
        // Taken again at once, maybe the same block: it is held again.
        held.emplace_back(static_cast<unsigned char*>(heap.Take(size)), size);
        std::memset(held.back().first, 0x5a, size);
      }
    }
    EXPECT_EQ(heap.Used(), before);
  });
  EXPECT_EQ(code, 0);

  for (int wrong : {0, 1, 2}) {
    SimMachine again;
    again.SetStdout(sim::HandleKind::kFile);
    code = RunGuarded(again, [&] {
      Heap& heap = CurrentRun().heap;
      void* block = heap.Take(16);
      heap.Take(16);
      if (wrong == 0) {
        heap.Give(block, 16);
        heap.Give(block, 16);  // a second time
      } else if (wrong == 1) {
        heap.Give(block, 8);  // not its size
      } else {
        heap.Give(static_cast<char*>(block) + 8, 8);  // inside it
      }
    });
    EXPECT_EQ(code, 204) << wrong;
  }
}

}  // namespace
}  // namespace zarnel::platform
