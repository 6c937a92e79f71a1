#ifndef ZARNEL_APP_STRIP_CONVERSION_H_
#define ZARNEL_APP_STRIP_CONVERSION_H_

#include <cstdint>

#include "platform/text_stream.h"

namespace zarnel::app {

// The character the conversion leaves out: 13 (CR) or 10 (LF).
extern uint8_t StripChar;

// Copies input to output without StripChar, with a running count on the
// console every 1024 characters and the total at the end.
void StripConversion(platform::TextStream& input, platform::TextStream& output,
                     int64_t byte_count, bool& success);

// The same, one character at a time: the reference the block path must
// equal.
void StripConversionByChar(platform::TextStream& input,
                           platform::TextStream& output, int64_t byte_count,
                           bool& success);

}  // namespace zarnel::app

#endif  // ZARNEL_APP_STRIP_CONVERSION_H_
