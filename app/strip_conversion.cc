#include "app/strip_conversion.h"

#include <cstring>

#include "app/strip_kernel.h"
#include "platform/runtime.h"

namespace zarnel::app {

using platform::CheckIo;
using platform::TextStream;

uint8_t StripChar = 13;

namespace {

constexpr int64_t kReportEvery = 1024;

void OpenOwnConsole(TextStream& console) {
  platform::BindConsole(console);
  platform::OpenWrite(console);
  CheckIo();
}

// A carriage return and the count, as one write.
void WriteCount(TextStream& console, int64_t counter, std::string_view tail) {
  platform::CountedText<48> text("\r");
  text.Append(platform::DecimalText(counter));
  text.Append(tail);
  platform::Write(console, text.view());
  CheckIo();
}

void CopyStripped(const char* src, size_t n, TextStream& out, char strip) {
  if (n == 0) return;
  if (!platform::WritableOrFail(out)) CheckIo();
  while (n > 0) {
    if (out.pos == out.capacity) {
      platform::WriteOut(out);
      CheckIo();
    }
    size_t m = std::min<size_t>(n, out.capacity - out.pos);
    out.pos = static_cast<uint16_t>(
        out.pos + StripBlock(src, m, out.buffer + out.pos, strip));
    src += m;
    n -= m;
  }
}

void PutOne(TextStream& out, char c) {
  if (!platform::WritableOrFail(out)) CheckIo();
  platform::PutChar(out, c);
}

}  // namespace

void StripConversionByChar(TextStream& input, TextStream& output,
                           int64_t byte_count, bool& success) {
  TextStream console;
  OpenOwnConsole(console);
  const char strip = static_cast<char>(StripChar);
  int64_t counter = 0;
  for (;;) {
    if (counter < byte_count) {
    } else if (byte_count != 0) {
      break;
    } else {
      bool end = platform::AtEnd(input);
      CheckIo();
      if (end) break;
    }
    char c = platform::ReadChar(input);
    CheckIo();
    ++counter;
    if (counter % kReportEvery == 0) WriteCount(console, counter, {});
    if (c != strip) {
      PutOne(output, c);
      platform::EndWrite(output);
      CheckIo();
    }
  }
  success = true;
  WriteCount(console, counter, " bytes converted");
}

// Runs over the input buffer up to the next stop: the buffer's end, a
// report boundary, the byte count, or with no count a Ctrl-Z. Each run is
// one write, so a device sees its characters at the end of the run.
void StripConversion(TextStream& input, TextStream& output, int64_t byte_count,
                     bool& success) {
  TextStream console;
  OpenOwnConsole(console);
  const char strip = static_cast<char>(StripChar);
  int64_t counter = 0;
  for (;;) {
    if (byte_count == 0) {
      bool end = platform::AtEnd(input);
      CheckIo();
      if (end) break;
    } else if (counter >= byte_count) {
      break;
    } else if (input.pos == input.end) {
      platform::FillBuffer(input);
      CheckIo();
      if (input.pos == input.end) {
        // The source is shorter than the count: a read past it is Ctrl-Z.
        ++counter;
        if (counter % kReportEvery == 0) WriteCount(console, counter, {});
        if (platform::kCtrlZ != strip) PutOne(output, platform::kCtrlZ);
        platform::EndWrite(output);
        CheckIo();
        continue;
      }
    }
    const char* src = input.buffer + input.pos;
    int64_t n = input.end - input.pos;
    n = std::min(n, kReportEvery - counter % kReportEvery);
    if (byte_count != 0) n = std::min(n, byte_count - counter);
    if (byte_count == 0) {
      const void* z = std::memchr(src, platform::kCtrlZ, n);
      if (z) n = static_cast<const char*>(z) - src;
    }
    // The report comes before the character that reaches the boundary.
    bool boundary = (counter + n) % kReportEvery == 0;
    CopyStripped(src, boundary ? n - 1 : n, output, strip);
    input.pos = static_cast<uint16_t>(input.pos + n);
    counter += n;
    if (boundary) {
      platform::EndWrite(output);  // a device shows them before the report
      CheckIo();
      WriteCount(console, counter, {});
      if (src[n - 1] != strip) PutOne(output, src[n - 1]);
    }
    platform::EndWrite(output);
    CheckIo();
  }
  success = true;
  WriteCount(console, counter, " bytes converted");
}

}  // namespace zarnel::app
