/*
 * Checks a first-in, first-out queue that lives on the running program's heap, which is why its
 * calls are made inside RunGuarded. Init comes first; Put then stores a copy of a text, and Get
 * returns it and frees the copy together with its node. PutPointer and GetPointer pass bare
 * pointers through the same kind of queue. Heap readings taken before and after show whether
 * memory was given back.
 */
#include "support/name_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::support {
namespace {

using platform::CurrentRun;
using Text = platform::CountedText<255>;
using platform::sim::SimMachine;

TEST(NameQueueTest, GivesTheTextsBackInOrderAndFreesEverything) {
  SimMachine machine;
  int code = platform::RunGuarded(machine, [&] {
    NameQueue queue;
    Init(queue);
    EXPECT_TRUE(IsEmpty(queue));
    EXPECT_EQ(GetPointer(queue), nullptr);
    size_t before = CurrentRun().heap.Used();

    const std::vector<std::string> names = {"A.TXT", "READ.ME", "Z"};
    for (const std::string& name : names) Put(queue, Text(name));
    EXPECT_EQ(queue.count, 3u);
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_FALSE(IsEmpty(queue)) << i;
      EXPECT_EQ(Get(queue).str(), names[i]);
    }
    EXPECT_TRUE(IsEmpty(queue));
    EXPECT_EQ(queue.first, nullptr);
    EXPECT_EQ(queue.last, nullptr);
    EXPECT_EQ(CurrentRun().heap.Used(), before);
  });
  EXPECT_EQ(code, 0);
}

TEST(NameQueueTest, CopyTakesExactlyLengthPlusOneBytes) {
  const std::string lengths[] = {std::string(), std::string(255, 'x'),
                                 std::string("NOTES.TXT")};
  for (const std::string& text : lengths) {
    SimMachine machine;
    platform::RunGuarded(machine, [&] {
      NameQueue queue;
      Init(queue);
      size_t before = CurrentRun().heap.Used();
      Put(queue, Text(text));
      // The cost follows the text and not the longest possible one: NOTES.TXT takes 9 + 1 = 10
      // bytes besides the node, an empty text 1.
      EXPECT_EQ(CurrentRun().heap.Used() - before,
                sizeof(QueueNode) + text.size() + 1)
          << "length " << text.size();
      EXPECT_EQ(Get(queue).str(), text);
      EXPECT_EQ(CurrentRun().heap.Used(), before);
    });
  }
}

TEST(NameQueueTest, AnEmptiedQueueStartsANewList) {
  SimMachine machine;
  platform::RunGuarded(machine, [&] {
    NameQueue queue;
    Init(queue);
    Put(queue, "OLD");
    Put(queue, "OLDER");
    Get(queue);
    Get(queue);
    // Taking out the final node must clear last as well as first; a stale last would hang NEW
    // behind a freed node.
    Put(queue, "NEW");
    ASSERT_NE(queue.first, nullptr);
    EXPECT_EQ(queue.first, queue.last);
    EXPECT_EQ(queue.first->next, nullptr);
    EXPECT_EQ(queue.count, 1u);
    EXPECT_EQ(Get(queue).str(), "NEW");
    EXPECT_TRUE(IsEmpty(queue));
  });
}

TEST(NameQueueTest, PointersComeBackAsTheyWent) {
  SimMachine machine;
  platform::RunGuarded(machine, [&] {
    int a = 0, b = 0;
    NameQueue queue;
    Init(queue);
    PutPointer(queue, &a);
    PutPointer(queue, &b);
    EXPECT_EQ(GetPointer(queue), &a);
    EXPECT_EQ(GetPointer(queue), &b);
    EXPECT_EQ(GetPointer(queue), nullptr);
    EXPECT_EQ(queue.count, 0u);
  });
}

TEST(NameQueueTest, NullPointerRingsTheBellAndChangesNothing) {
  SimMachine machine;
  int code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    NameQueue queue;
    Init(queue);
    Put(queue, "KEEP");
    QueueNode* first = queue.first;
    size_t used = CurrentRun().heap.Used();
    // GetPointer answers null for an empty queue, so a stored null could not be told from the end.
    // The call is refused before it takes heap or touches the links.
    PutPointer(queue, nullptr);
    EXPECT_EQ(machine.BellCount(), 1);
    EXPECT_EQ(queue.count, 1u);
    EXPECT_EQ(queue.first, first);
    EXPECT_EQ(queue.last, first);
    EXPECT_EQ(CurrentRun().heap.Used(), used);
    EXPECT_EQ(Get(queue).str(), "KEEP");
  });
  EXPECT_EQ(code, 0);
}

TEST(NameQueueTest, AFullHeapEndsTheProgramWithError203) {
  SimMachine machine;
  machine.SetStdout(platform::sim::HandleKind::kFile);
  machine.SetHeapSize(100);
  bool returned = false;
  int code = platform::RunGuarded(machine, [&] {
    NameQueue queue;
    Init(queue);
    // The copy needs 201 bytes and the heap has 100, so Put ends the program and the line behind
    // it is not reached.
    Put(queue, Text(std::string(200, 'x')));
    returned = true;
  });
  EXPECT_EQ(code, 203);
  EXPECT_FALSE(returned);
  EXPECT_EQ(machine.StdoutBytes().rfind("Runtime error 203 at ", 0), 0u)
      << machine.StdoutBytes();
}

// A directory of the host may match more names than 16 bits can count.
TEST(NameQueueTest, MoreThan65535NamesAreAllTakenOut) {
  SimMachine machine;
  machine.SetHeapSize(64u << 20);
  platform::RunGuarded(machine, [&] {
    // 65546 names would show as 10 in a 16-bit counter, so a queue emptied by such a count would
    // stop far too early.
    constexpr int kNames = 65536 + 10;
    NameQueue queue;
    Init(queue);
    size_t before = CurrentRun().heap.Used();
    for (int i = 0; i < kNames; ++i) Put(queue, Text(std::to_string(i)));
    int taken = 0;
    while (!IsEmpty(queue)) {
      // A failing ASSERT_EQ returns from the lambda, so the first wrong name ends the loop instead
      // of reporting thousands of mismatches.
      ASSERT_EQ(Get(queue).str(), std::to_string(taken));
      ++taken;
    }
    EXPECT_EQ(taken, kNames);
    EXPECT_EQ(CurrentRun().heap.Used(), before);
  });
}

}  // namespace
}  // namespace zarnel::support
