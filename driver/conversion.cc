/*
 * Runs a conversion routine either as a filter over the standard streams or, through the file
 * batch, over named files. Before the routine starts, each stream is offered a larger heap buffer,
 * and its close operation is replaced by one that gives the buffer back.
 */
#include "driver/conversion.h"

#include <cstring>

#include "driver/elapsed.h"
#include "driver/file_batch.h"
#include "platform/runtime.h"
#include "support/console_dos.h"

namespace zarnel::driver {

using platform::CurrentRun;
using platform::TextStream;

void EnlargeBuffer(TextStream& stream, uint16_t size, bool& success) {
  success = false;
  if (size < kMinBuffer) return;
  // Widened to 32 bits so the sum cannot wrap; the largest size accepted is 65516.
  if (uint32_t{size} + 4 > kMaxBufferBlock) return;
  // A 32768-byte buffer needs a free block of 65536 bytes, an 8192-byte one only 40960.
  if (CurrentRun().heap.LargestFree() < size_t{size} + kHeapReserve) return;
  if (stream.buffer != stream.builtin) return;
  if (stream.mode == platform::StreamMode::kClosed) return;
  success = true;
  char* block = static_cast<char*>(CurrentRun().heap.Take(size_t{size} + 4));
  // Carries over anything already buffered, and must come before the saved close operation
  // overwrites the built-in area.
  std::memcpy(block, stream.builtin, platform::kBuiltinBufferSize);
  stream.buffer = block;
  stream.capacity = size;
  // The built-in area is no buffer now: it keeps the replaced close.
  platform::CloseOperation kept = stream.close_op;
  std::memcpy(stream.builtin, &kept, sizeof kept);
  stream.close_op = CloseEnlargedStream;
}

int CloseEnlargedStream(TextStream& stream) {
  platform::CloseOperation kept;
  std::memcpy(&kept, stream.builtin, sizeof kept);
  stream.close_op = kept;
  // The original close runs while the large buffer is still attached, so data left in it can be
  // used; only then is the block returned, with the size it was taken at.
  int result = kept(stream);
  CurrentRun().heap.Give(stream.buffer, size_t{stream.capacity} + 4);
  stream.buffer = stream.builtin;
  stream.capacity = platform::kBuiltinBufferSize;
  return result;
}

void RunConversion(TextStream& input, TextStream& output, int64_t byte_count,
                   const ConversionRoutine& routine, bool& success) {
  // A refusal is not fatal: if both sizes fail, the stream keeps its present buffer.
  EnlargeBuffer(input, kLargeBuffer, success);
  if (!success) EnlargeBuffer(input, kSmallBuffer, success);
  EnlargeBuffer(output, kLargeBuffer, success);
  if (!success) EnlargeBuffer(output, kSmallBuffer, success);
  routine(input, output, byte_count, success);
}

bool RunFilterMode(const ConversionRoutine& routine) {
  if (!support::StdinRedirected()) return false;
  support::BindStandardStreams();
  ClockReading start;
  ReadClock(start);
  // Standard input that is a disk file has a size and is converted whole,
  // as a named file is; a pipe or a device is read to its end.
  int64_t byte_count = 0;
  // A character device skips the size query and keeps 0, which means reading to the end.
  if (!(support::DeviceInfo(0) & platform::kDevCharacter) &&
      platform::Dos().FileSize(0, byte_count) != platform::kOk) {
    byte_count = 0;
  }
  bool success = false;
  RunConversion(CurrentRun().input, CurrentRun().output, byte_count, routine,
                success);
  ReportElapsed(start);
  return true;
}

void ProcessArguments(const platform::CountedText<127>& names,
                      const ConversionRoutine& routine, const PureRoutine& pure,
                      int jobs) {
  platform::CountedText<255> work = names;
  // Redirected input takes precedence: the names, pure and jobs are then not used.
  if (RunFilterMode(routine)) return;
  RunFileBatch(work, routine, pure, jobs);
}

}  // namespace zarnel::driver
