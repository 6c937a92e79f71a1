/*
 * Checks how much buffer RunConversion gives its two streams from the free heap, and what
 * EnlargeBuffer accepts and leaves behind. Each test runs its code through RunGuarded on a
 * simulated machine, where CurrentRun supplies the input, output and heap. SpyRoutine takes the
 * place of a conversion and puts the capacities it is handed into file-level variables, which the
 * test reads after the run.
 */
#include "driver/conversion.h"

#include <gtest/gtest.h>

#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::driver {
namespace {

using platform::CurrentRun;
using platform::RunGuarded;
using platform::TextStream;
using platform::sim::HandleKind;
using platform::sim::SimMachine;

uint16_t seen_input_capacity;
uint16_t seen_output_capacity;
bool seen_flag;

void SpyRoutine(TextStream& in, TextStream& out, int64_t, bool& success) {
  seen_input_capacity = in.capacity;
  seen_output_capacity = out.capacity;
  seen_flag = success;
  success = true;
}

struct HeapCase {
  size_t heap;
  uint16_t input;
  uint16_t output;
};

class BufferSizeTest : public ::testing::TestWithParam<HeapCase> {};

TEST_P(BufferSizeTest, InputIsServedFirstAtBothSizes) {
  SimMachine m;
  m.SetHeapSize(GetParam().heap);
  m.SetStdin(HandleKind::kFile, "x");
  m.SetStdout(HandleKind::kFile);
  RunGuarded(m, [] {
    bool flag = false;
    RunConversion(CurrentRun().input, CurrentRun().output, 0, SpyRoutine, flag);
  });
  EXPECT_EQ(seen_input_capacity, GetParam().input);
  EXPECT_EQ(seen_output_capacity, GetParam().output);
}

// A stream gets 32768 bytes while at least 65536 are free, 8192 from 40960 up, and otherwise has
// 128. An enlarged buffer takes 4 bytes more than its capacity, so a heap of 65536 is left with
// 32764 after the input and the output has 128.
INSTANTIATE_TEST_SUITE_P(
    Heap, BufferSizeTest,
    ::testing::Values(HeapCase{600000, 32768, 32768},
                      HeapCase{32772 + 65536, 32768, 32768},
                      HeapCase{32772 + 65535, 32768, 8192},
                      HeapCase{32772 + 40960, 32768, 8192},
                      HeapCase{32772 + 40959, 32768, 128},
                      HeapCase{65536, 32768, 128}, HeapCase{65535, 8192, 8192},
                      HeapCase{40960 + 8196, 8192, 8192},
                      HeapCase{40960 + 8195, 8192, 128},
                      HeapCase{40960, 8192, 128}, HeapCase{40959, 128, 128}));

// Capacities from 128 to 65516 are accepted on an open stream that still uses its builtin buffer.
// A refusal clears ok and leaves the buffer as it was.
TEST(EnlargeBufferTest, SizeBoundsAndStreamState) {
  SimMachine m;
  m.SetStdin(HandleKind::kFile, "");
  RunGuarded(m, [] {
    TextStream& s = CurrentRun().input;
    bool ok = true;
    EnlargeBuffer(s, 127, ok);
    EXPECT_FALSE(ok);
    EnlargeBuffer(s, 65517, ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.buffer, s.builtin);
    EnlargeBuffer(s, 65516, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.capacity, 65516);
    char* first = s.buffer;
    EnlargeBuffer(s, 128, ok);  // already enlarged
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.buffer, first);
    platform::Close(s);
    EXPECT_EQ(s.buffer, s.builtin);
    EXPECT_EQ(CurrentRun().heap.Used(), 0u);
    EnlargeBuffer(s, 128, ok);  // closed
    EXPECT_FALSE(ok);
    platform::Bind(s, "");
    platform::OpenRead(s);
    EnlargeBuffer(s, 128, ok);  // bound and opened again
    EXPECT_TRUE(ok);
    EXPECT_EQ(CurrentRun().heap.Used(), 132u);
  });
}

// 'a' still waits in the small buffer when the stream is enlarged, so it must be carried over
// ahead of 'b'. Close has to release the enlarged buffer even though closing the file fails with
// 160.
TEST(EnlargeBufferTest, KeepsBufferedDataAndTheReplacedClose) {
  SimMachine m;
  m.AddFile("C:\\OUT.TXT", "");
  m.FailCloseOf("C:\\OUT.TXT", 160);
  int code = RunGuarded(m, [] {
    TextStream s;
    platform::Bind(s, "C:\\OUT.TXT");
    platform::OpenWrite(s);
    platform::PutChar(s, 'a');
    bool ok = false;
    EnlargeBuffer(s, 8192, ok);
    ASSERT_TRUE(ok);
    platform::PutChar(s, 'b');
    platform::Close(s);
    // The failing close of the file comes through the enlarged close.
    EXPECT_EQ(platform::TakeIoResult(), 160);
    EXPECT_EQ(CurrentRun().heap.Used(), 0u);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(m.Contents("C:\\OUT.TXT"), "ab");
}

TEST(FilterModeTest, DoesNotRunWithKeyboardInput) {
  SimMachine m;
  RunGuarded(m, [] { EXPECT_FALSE(RunFilterMode(SpyRoutine)); });
}

}  // namespace
}  // namespace zarnel::driver
