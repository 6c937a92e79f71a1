#ifndef ZARNEL_APP_STRIP_CONVERSION_H_
#define ZARNEL_APP_STRIP_CONVERSION_H_

#include <cstdint>

#include "driver/conversion.h"
#include "driver/name_list.h"
#include "platform/text_stream.h"

namespace zarnel::app {

// Copies input to output without strip_char (the StripChar of the option:
// 13 for CR, 10 for LF), with a running count on the console every 1024
// characters and the total at the end.
void StripConversion(uint8_t strip_char, platform::TextStream& input,
                     platform::TextStream& output, int64_t byte_count,
                     bool& success);

// The same, one character at a time: the reference the block path must
// equal.
void StripConversionByChar(uint8_t strip_char, platform::TextStream& input,
                           platform::TextStream& output, int64_t byte_count,
                           bool& success);

// StripConversion with its StripChar, as the driver runs a routine.
// plain (--bytes): every byte is data, so that the pieces of any split give
// the whole's bytes: no UTF-16 mark is looked for and no Ctrl-Z at a
// pipe's end is padding.
driver::ConversionRoutine StripRoutine(uint8_t strip_char, bool plain = false);

// How many characters StripConversion would leave out of the input (code
// units of a UTF-16 text), read from where the stream stands to byte_count
// bytes, or to the end of the source for 0; nothing is written.
int64_t StripCount(uint8_t strip_char, platform::TextStream& input,
                   int64_t byte_count, bool plain = false);
driver::CountRoutine StripCounter(uint8_t strip_char, bool plain = false);

// The strip as a pure conversion of whole byte texts (a UTF-16 text goes
// the ordinary way) and the lines StripConversion shows for one of size
// bytes into a file.
driver::PureRoutine StripPure(uint8_t strip_char);

}  // namespace zarnel::app

#endif  // ZARNEL_APP_STRIP_CONVERSION_H_
