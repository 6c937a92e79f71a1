// The block path of the strip conversion against the one-character loop,
// on the simulated machine.
//
// Invariants, for any input, strip character and byte count (0, the exact
// length, or more or fewer), standard output a file or the screen, with or
// without a disk that fills up:
// - both routines end with the same exit code and report success alike;
// - they write the same bytes to standard output;
// - they leave the same screen log (running counts, the total, what reaches
//   the screen), the location in a run-time error report aside.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "app/strip_conversion.h"
#include "driver/conversion.h"
#include "fuzz/fuzz_check.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace {

using zarnel::platform::sim::HandleKind;
using zarnel::platform::sim::SimMachine;

struct Setup {
  std::string input;
  uint8_t strip;
  int64_t byte_count;
  HandleKind out_kind;
  int64_t limit;  // -1: none
};

struct Outcome {
  int code;
  bool success;
  std::string output;
  std::string screen;
};

// The report names the place that found the failure, which differs.
std::string WithoutLocation(std::string log) {
  const std::string mark = "Runtime error ";
  const size_t at = log.find(mark);
  if (at != std::string::npos && at + mark.size() + 7 + 9 <= log.size()) {
    log.replace(at + mark.size() + 7, 9, "XXXX:XXXX");
  }
  return log;
}

using StripFunction = void (*)(uint8_t, zarnel::platform::TextStream&,
                               zarnel::platform::TextStream&, int64_t, bool&);

Outcome Run(const Setup& s, StripFunction routine) {
  SimMachine m;
  m.SetStdin(HandleKind::kFile, s.input);
  m.SetStdout(s.out_kind);
  if (s.limit >= 0) m.SetStdoutLimit(s.limit);
  bool success = false;
  const int code = zarnel::platform::RunGuarded(m, [&] {
    zarnel::driver::RunConversion(
        zarnel::platform::CurrentRun().input,
        zarnel::platform::CurrentRun().output, s.byte_count,
        [&](zarnel::platform::TextStream& in, zarnel::platform::TextStream& out,
            int64_t n, bool& ok) { routine(s.strip, in, out, n, ok); },
        success);
  });
  return {code, success, m.StdoutBytes(), WithoutLocation(m.ScreenLog())};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Setup s;
  const uint8_t strip = in.ConsumeIntegral<uint8_t>();
  // Mostly CR and LF, the two the program uses; now and then any byte.
  s.strip = strip < 112 ? 13 : strip < 224 ? 10 : strip;
  const uint8_t count_mode = in.ConsumeIntegral<uint8_t>();
  const uint16_t count_shift = in.ConsumeIntegral<uint16_t>();
  const uint8_t repeat = in.ConsumeIntegral<uint8_t>();
  const uint8_t out_mode = in.ConsumeIntegral<uint8_t>();
  const uint32_t limit = in.ConsumeIntegral<uint32_t>();
  const std::string piece = in.ConsumeRemainingBytesAsString();

  // Repeated pieces reach the report boundaries and the buffer's end.
  const size_t times =
      piece.empty()
          ? 1
          : std::min<size_t>(repeat % 64 + 1, 80000 / piece.size() + 1);
  for (size_t i = 0; i < times; ++i) s.input += piece;
  const int64_t length = static_cast<int64_t>(s.input.size());
  switch (count_mode % 4) {
    case 0:
    case 1:
      s.byte_count = 0;
      break;
    case 2:
      s.byte_count = length;
      break;
    default:
      // Fewer, or more: the source then reads as Ctrl-Z past its end.
      s.byte_count = std::max<int64_t>(1, length - 2000 + count_shift % 4000);
      break;
  }
  s.out_kind = out_mode % 3 == 0 ? HandleKind::kConsole : HandleKind::kFile;
  s.limit = (out_mode & 0x80) && s.out_kind == HandleKind::kFile
                ? static_cast<int64_t>(limit % (length + 1))
                : -1;

  const Outcome block = Run(s, zarnel::app::StripConversion);
  const Outcome by_char = Run(s, zarnel::app::StripConversionByChar);
  FUZZ_CHECK(block.code == by_char.code);
  FUZZ_CHECK(block.success == by_char.success);
  FUZZ_CHECK(block.output == by_char.output);
  FUZZ_CHECK(block.screen == by_char.screen);
  return 0;
}
