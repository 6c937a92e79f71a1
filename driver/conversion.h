#ifndef ZARNEL_DRIVER_CONVERSION_H_
#define ZARNEL_DRIVER_CONVERSION_H_

#include <cstdint>
#include <functional>

#include "platform/ahead.h"
#include "platform/counted_text.h"
#include "platform/text_stream.h"

namespace zarnel::driver {

// Converts one input stream into one output stream. byte_count is the exact
// number of characters to convert, or 0 to convert up to the end of input.
// 64-bit, so inputs of 2 GiB and more are counted whole. A routine carries
// its own settings (the strip conversion its character).
using ConversionRoutine = std::function<void(
    platform::TextStream& input, platform::TextStream& output,
    int64_t byte_count, bool& success)>;

// A conversion routine as a pure conversion of whole texts, which the
// machine may run on other threads, and what the routine would show on the
// screen for a text of size bytes, shown by the main thread at the file's
// turn. Empty when the routine has no such form.
struct PureRoutine {
  platform::PureConversion pure;
  std::function<void(int64_t size)> report;
};

constexpr uint16_t kLargeBuffer = 32768;
constexpr uint16_t kSmallBuffer = 8192;
constexpr uint16_t kMinBuffer = 128;
constexpr uint32_t kMaxBufferBlock = 65520;
constexpr uint32_t kHeapReserve = 32768;

// Replaces a freshly opened stream's built-in buffer by one of size bytes
// from the heap; success tells whether it did.
void EnlargeBuffer(platform::TextStream& stream, uint16_t size, bool& success);
// The close operation of an enlarged stream: gives the buffer back.
int CloseEnlargedStream(platform::TextStream& stream);
// Runs the routine over the two open streams with enlarged buffers.
void RunConversion(platform::TextStream& input, platform::TextStream& output,
                   int64_t byte_count, const ConversionRoutine& routine,
                   bool& success);
// Filter mode when standard input is redirected; true when it ran.
bool RunFilterMode(const ConversionRoutine& routine);
// The driver's entry: filter mode, or the file batch over the names;
// jobs files at once where the batch converts in place (pure given).
void ProcessArguments(const platform::CountedText<127>& names,
                      const ConversionRoutine& routine,
                      const PureRoutine& pure = {}, int jobs = 1);

}  // namespace zarnel::driver

#endif  // ZARNEL_DRIVER_CONVERSION_H_
