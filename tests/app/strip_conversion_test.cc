/*
 * Checks the removal of CR or LF from a stream, for plain bytes and for UTF-16 text, by output,
 * screen and exit code. Convert runs one routine on a fresh simulated machine; fixed cases, a
 * simple UTF-16 reference and seeded random inputs hold the block routine and the one-character
 * routine to the same results. In plain text, a byte count of 0 means reading to the end of the
 * source and dropping the Ctrl-Z bytes there, while any other count is processed in full and keeps
 * Ctrl-Z as data.
 */
#include "app/strip_conversion.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "driver/conversion.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::app {
namespace {

using platform::CurrentRun;
using platform::sim::HandleKind;
using platform::sim::SimMachine;

// The screen is kept as a raw log because the running count overwrites itself with carriage
// returns: "\r1024\r1024 bytes converted" shows both the running count and the total.
struct Result {
  std::string output;
  std::string screen_log;
  int code;
};

// read_size: when not 0, the input is read that many bytes at a time (at
// most 128), as a pipe may deliver it.
// StripConversion or StripConversionByChar.
using StripFunction = void (*)(uint8_t, platform::TextStream&,
                               platform::TextStream&, int64_t, bool&);

Result Convert(const std::string& input, uint8_t strip, int64_t byte_count,
               StripFunction routine = StripConversion,
               HandleKind out_kind = HandleKind::kFile,
               uint16_t read_size = 0) {
  SimMachine m;
  m.SetStdin(HandleKind::kFile, input);
  m.SetStdout(out_kind);
  int code = platform::RunGuarded(m, [&] {
    bool success = false;
    if (read_size != 0) {
      // The routine is called directly here, so it reads with this small capacity. The total still
      // reaches the screen on this path, which means the routine writes it and not RunConversion.
      CurrentRun().input.capacity = read_size;
      routine(strip, CurrentRun().input, CurrentRun().output, byte_count,
              success);
    } else {
      // The lambda binds strip, since the callback that RunConversion takes has no parameter for
      // it.
      driver::RunConversion(
          CurrentRun().input, CurrentRun().output, byte_count,
          [&](platform::TextStream& in, platform::TextStream& out, int64_t n,
              bool& ok) { routine(strip, in, out, n, ok); },
          success);
    }
    EXPECT_TRUE(success);
  });
  return {m.StdoutBytes(), m.ScreenLog(), code};
}

// byte_count and the total in screen are in input bytes. RemoveCr reads 6 and writes 4, and the
// total says 6; dropped Ctrl-Z padding is not counted, so "ab" with three Ctrl-Z reports 2.
struct StripCase {
  const char* name;
  std::string input;
  uint8_t strip;
  int64_t byte_count;
  std::string output;
  std::string screen;
};

class StripTest : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripTest, OutputAndCount) {
  const StripCase& c = GetParam();
  // Both routines must meet the same expectation, the screen log included.
  for (StripFunction routine : {StripConversion, StripConversionByChar}) {
    Result r = Convert(c.input, c.strip, c.byte_count, routine);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.screen_log, c.screen);
  }
}

// Exactly one step of the running count: 1024 bytes show it once before the total, 1023 bytes show
// the total alone.
const std::string k1024(1024, 'x');
// The literal is in two pieces because "e" and "f" are hexadecimal digits and would otherwise be
// read as part of the \x1a escape.
const std::string kCtrlZInTen = std::string("abcd\x1a") + "efghi";

// Builds a string from numbers, so that zero bytes can stand in it; a plain literal would end at
// the first one.
std::string Bytes(std::initializer_list<int> codes) {
  std::string s;
  for (int c : codes) s += static_cast<char>(c);
  return s;
}

// U+010D and U+0D0A hold a CR byte; they must stay whole.
const std::string kUtf16Le =
    Bytes({0xFF, 0xFE, 'A', 0, 13, 0, 10, 0, 13, 1, 10, 13, 13, 0, 10, 0});
// The same code units as above with the two bytes of each swapped, the byte order mark included.
const std::string kUtf16Be =
    Bytes({0xFE, 0xFF, 0, 'A', 0, 13, 0, 10, 1, 13, 13, 10, 0, 13, 0, 10});

// In the UTF-16 texts only whole units match: in little-endian order the pair 13 0 goes, while 13
// 1 and 10 13 stay, so 16 bytes become 12. An odd last byte is not a unit, so a lone 13 at the end
// is kept. When the count is larger than the source, the missing bytes read as Ctrl-Z: "ab" with
// count 4 gives two of them.
INSTANTIATE_TEST_SUITE_P(
    Strip, StripTest,
    ::testing::Values(
        StripCase{"Empty", "", 13, 0, "", "\r0 bytes converted"},
        StripCase{"RemoveCr", "A\r\nB\r\n", 13, 0, "A\nB\n",
                  "\r6 bytes converted"},
        StripCase{"RemoveLf", "A\r\nB\r\n", 10, 0, "A\rB\r",
                  "\r6 bytes converted"},
        StripCase{"Exactly1024", k1024, 13, 0, k1024,
                  "\r1024\r1024 bytes converted"},
        StripCase{"Just1023", k1024.substr(1), 13, 0, k1024.substr(1),
                  "\r1023 bytes converted"},
        StripCase{"CtrlZInTheMiddleIsData", kCtrlZInTen, 13, 0, kCtrlZInTen,
                  "\r10 bytes converted"},
        StripCase{"CtrlZPaddingEndsWithoutCount", "ab\x1a\x1a\x1a", 13, 0, "ab",
                  "\r2 bytes converted"},
        StripCase{"CtrlZPaddingOnly", "\x1a", 13, 0, "", "\r0 bytes converted"},
        StripCase{"CtrlZCopiedWithCount", kCtrlZInTen, 13, 10, kCtrlZInTen,
                  "\r10 bytes converted"},
        StripCase{"ShortSourceReadsCtrlZ", "ab", 13, 4, "ab\x1a\x1a",
                  "\r4 bytes converted"},
        StripCase{"Utf16LeLosesCrUnits", kUtf16Le, 13, 0,
                  Bytes({0xFF, 0xFE, 'A', 0, 10, 0, 13, 1, 10, 13, 10, 0}),
                  "\r16 bytes converted"},
        StripCase{"Utf16LeLosesLfUnits", kUtf16Le, 10, 16,
                  Bytes({0xFF, 0xFE, 'A', 0, 13, 0, 13, 1, 10, 13, 13, 0}),
                  "\r16 bytes converted"},
        StripCase{"Utf16BeLosesCrUnits", kUtf16Be, 13, 0,
                  Bytes({0xFE, 0xFF, 0, 'A', 0, 10, 1, 13, 13, 10, 0, 10}),
                  "\r16 bytes converted"},
        StripCase{"Utf16KeepsCtrlZAndAnOddLastByte",
                  Bytes({0xFF, 0xFE, 26, 1, 13, 0, 26, 0, 13}), 13, 0,
                  Bytes({0xFF, 0xFE, 26, 1, 26, 0, 13}), "\r9 bytes converted"},
        StripCase{"Utf8BomStaysAsItIs", Bytes({0xEF, 0xBB, 0xBF, 'a', 13, 10}),
                  13, 0, Bytes({0xEF, 0xBB, 0xBF, 'a', 10}),
                  "\r6 bytes converted"},
        StripCase{"OneByteOnly", Bytes({0xFF}), 13, 0, Bytes({0xFF}),
                  "\r1 bytes converted"},
        StripCase{"HighAndZeroBytesPass", std::string("\0\x80\xff\r", 4), 13, 0,
                  std::string("\0\x80\xff", 3), "\r4 bytes converted"}),
    [](const auto& info) { return std::string(info.param.name); });

// The inputs are longer than 1024 bytes, so a running count would be due if the output did not go
// to the console.
TEST(StripConversionTest, TextOnTheScreenGetsNoRunningCountAndTheTotalBelow) {
  std::string lines;
  // 600 lines of 4 bytes make the 2400 bytes of the expected totals.
  for (int i = 0; i < 600; ++i) lines += "ab\r\n";
  struct Case {
    std::string input;
    uint8_t strip;
    std::string screen;
  } cases[] = {
      // The last line is open: the total starts a line of its own.
      {std::string(2050, 'y'), 13,
       std::string(2050, 'y') + "\r\n\r2050 bytes converted"},
      {"ab\r\n" + std::string(1030, 'z') + "\r", 13,
       "ab\n" + std::string(1030, 'z') + "\r\n\r1035 bytes converted"},
      // It ends with a line feed: the total follows at once.
      {lines, 13, [&] {
         std::string text;
         for (int i = 0; i < 600; ++i) text += "ab\n";
         return text + "\r2400 bytes converted";
       }()},
      // Lines that end in carriage returns only keep the last of them.
      {lines, 10, [&] {
         std::string text;
         for (int i = 0; i < 600; ++i) text += "ab\r";
         return text + "\r\n\r2400 bytes converted";
       }()},
  };
  for (const Case& c : cases) {
    for (StripFunction routine : {StripConversion, StripConversionByChar}) {
      // The console log holds the converted text and the total together, so their order is checked
      // as well.
      Result r = Convert(c.input, c.strip, 0, routine, HandleKind::kConsole);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.screen_log, c.screen);
    }
  }
  // Text elsewhere: the screen shows the running count.
  Result r = Convert(std::string(2050, 'y'), 13, 0, StripConversion,
                     HandleKind::kDevice);
  EXPECT_EQ(r.screen_log, "\r1024\r2048\r2050 bytes converted");
}

// Removes the code units equal to strip, as a plain reference.
std::string StripUtf16(const std::string& text, char strip) {
  // The first byte of the mark tells the order: FE comes first in big-endian text. The caller must
  // pass a text that starts with a mark, which is copied unchanged below.
  bool be = text[0] == '\xfe';
  std::string out = text.substr(0, 2);
  // Stops before an odd last byte, which has no partner and is appended after the loop.
  for (size_t i = 2; i + 1 < text.size(); i += 2) {
    char lo = be ? text[i + 1] : text[i];
    char hi = be ? text[i] : text[i + 1];
    if (lo != strip || hi != 0) out += text.substr(i, 2);
  }
  if (text.size() % 2) out += text.back();
  return out;
}

TEST(StripConversionTest, Utf16CodeUnitsSplitAcrossReads) {
  std::mt19937 rng(13);
  // The bytes are drawn one by one, so CR and LF also turn up as halves of other units, such as 13
  // 1, which must survive.
  const char pieces[] = {13, 10, 0, 26, 'a', 1};
  for (const char* bom : {"\xff\xfe", "\xfe\xff"}) {
    std::string text = bom;
    // 5001 bytes after the two-byte mark make 5003, an odd length that leaves half a unit at the
    // end.
    for (int i = 0; i < 5001; ++i) text += pieces[rng() % sizeof pieces];
    std::string want = StripUtf16(text, 13);
    ASSERT_LT(want.size(), text.size() - 100);  // CR units were there
    // With reads of 1, 3 or 127 bytes, units are cut between two reads; 128 keeps each unit whole,
    // as the text starts at an even offset.
    for (uint16_t read_size : {1, 3, 127, 128}) {
      for (int64_t count : {int64_t{0}, static_cast<int64_t>(text.size())}) {
        for (StripFunction routine : {StripConversion, StripConversionByChar}) {
          Result r =
              Convert(text, 13, count, routine, HandleKind::kFile, read_size);
          ASSERT_EQ(r.output, want) << read_size << " " << count;
          EXPECT_NE(r.screen_log.find("\r5003 bytes converted"),
                    std::string::npos);
        }
      }
    }
  }
}

TEST(StripConversionTest, CtrlZPaddingAcrossReads) {
  // Whether Ctrl-Z bytes are padding is known only at the end of the
  // source, however many reads away.
  const std::string z10(10, '\x1a');
  // The ten Ctrl-Z before "c" prove to be data once "c" arrives, and the 300 after it are padding.
  // Even reads of 128 bytes spread that padding over several reads.
  const std::string in = "ab\r" + z10 + "c" + std::string(300, '\x1a');
  for (uint16_t read_size : {1, 3, 128}) {
    for (auto routine : {StripConversion, StripConversionByChar}) {
      Result r = Convert(in, 13, 0, routine, HandleKind::kFile, read_size);
      EXPECT_EQ(r.output, "ab" + z10 + "c") << read_size;
      // 2 + 1 + 10 + 1 = 14: the removed CR counts as read, the padding does not.
      EXPECT_EQ(r.screen_log, "\r14 bytes converted") << read_size;
    }
  }
}

TEST(StripConversionTest, BlockPathEqualsOneCharacterLoop) {
  std::mt19937 rng(20261220);
  const char alphabet[] = {'\r', '\n', 26, 0, '\xff', 'a', ' '};
  for (int round = 0; round < 300; ++round) {
    // The last 100 rounds may reach 69999 bytes, more than a 16-bit count can hold.
    size_t length = rng() % (round < 200 ? 3000 : 70000);
    std::string input(length, 'a');
    for (char& c : input) {
      c = (rng() % 4 == 0) ? alphabet[rng() % sizeof alphabet]
                           : static_cast<char>(rng());
    }
    // In about a third of the rounds the body loses its Ctrl-Z bytes, so long stretches without
    // one are covered too.
    if (rng() % 3 == 0) {
      for (char& c : input) {
        if (c == 26) c = 'z';
      }
    }
    if (rng() % 4 == 0) input.insert(0, rng() % 2 ? "\xff\xfe" : "\xfe\xff");
    if (rng() % 4 == 0) input += std::string(rng() % 3000, 26);
    uint8_t strip = rng() % 2 ? 13 : 10;
    // The count stays 0 in about a third of the rounds, which then read to the end of the source.
    int64_t count = 0;
    switch (rng() % 3) {
      case 1:
        // length was taken before the mark and the padding were added, so the count can end short
        // of the source.
        count = length;
        break;
      case 2:
        // From 1 to length + 49, so it can cut the input anywhere or ask for more than there is.
        count = rng() % (length + 50) + 1;
        break;
    }
    Result fast = Convert(input, strip, count, StripConversion);
    Result slow = Convert(input, strip, count, StripConversionByChar);
    ASSERT_EQ(fast.output, slow.output) << "round " << round;
    // Equal logs mean that the running counts also appear at the same values, not just the same
    // total.
    ASSERT_EQ(fast.screen_log, slow.screen_log) << "round " << round;
  }
}

// The count of the check is what the conversion takes out: its output
// against the output of a conversion that takes out nothing (a character
// the input never holds), in code units for a UTF-16 text.
TEST(StripConversionTest, CountIsWhatTheConversionTakesOut) {
  std::mt19937 rng(7);
  const char alphabet[] = {'\r', '\n', 26, 0, '\xff', '\xfe', 'a'};
  // Converting with this byte removes nothing but treats Ctrl-Z and the count as usual, so these
  // effects cancel out in the subtraction below.
  constexpr uint8_t kAbsent = 1;
  for (int round = 0; round < 300; ++round) {
    size_t length = rng() % (round < 200 ? 40 : 70000);
    std::string input(length, 'a');
    for (char& c : input) {
      c = (rng() % 3 == 0) ? alphabet[rng() % sizeof alphabet]
                           : static_cast<char>(rng());
      // Keeps the absent byte out of the random part; neither the marks nor the padding hold it.
      if (c == char(kAbsent)) c = 'b';
    }
    if (rng() % 3 == 0) input.insert(0, rng() % 2 ? "\xff\xfe" : "\xfe\xff");
    if (rng() % 4 == 0) input += std::string(rng() % 300, 26);
    uint8_t strip = rng() % 2 ? 13 : 10;
    int64_t count = rng() % 3 == 0 ? 0 : int64_t(input.size());
    if (rng() % 5 == 0) count = rng() % (input.size() + 20) + 1;
    // Tested on the finished input, because random bytes can form a mark too.
    bool utf16 = input.size() >= 2 && (input.starts_with("\xff\xfe") ||
                                       input.starts_with("\xfe\xff"));
    int64_t removed =
        int64_t(Convert(input, kAbsent, count).output.size() -
                Convert(input, strip, count).output.size());
    // A real count is never negative, so -1 makes the comparison fail if the guarded run ends
    // before setting it.
    int64_t counted = -1;
    SimMachine m;
    m.SetStdin(HandleKind::kFile, input);
    platform::RunGuarded(m, [&] {
      // A capacity of 1 to 127 bytes, so the count must also be right when units and Ctrl-Z runs
      // span reads.
      CurrentRun().input.capacity = uint16_t(rng() % 127 + 1);
      counted = StripCount(strip, CurrentRun().input, count);
    });
    // A removed UTF-16 unit shortens the output by two bytes but counts once.
    ASSERT_EQ(counted, utf16 ? removed / 2 : removed) << "round " << round;
  }
}

// The source holds 100000 bytes and the disk takes 40000, so a write fails in the middle of the
// conversion. What fitted must be there in full, and the run ends with exit code 101.
TEST(StripConversionTest, DiskFullEndsWithReport) {
  SimMachine m;
  m.SetStdin(HandleKind::kFile, std::string(100000, 'q'));
  m.SetStdout(HandleKind::kFile);
  m.SetStdoutLimit(40000);
  int code = platform::RunGuarded(m, [] {
    bool success = false;
    driver::RunConversion(CurrentRun().input, CurrentRun().output, 0,
                          StripRoutine(13), success);
  });
  // The report cannot reach the full disk: the screen shows it.
  EXPECT_EQ(code, 101);
  EXPECT_EQ(m.StdoutBytes(), std::string(40000, 'q'));
  EXPECT_NE(m.ScreenText().find("Runtime error 101 at "), std::string::npos);
}

}  // namespace
}  // namespace zarnel::app
