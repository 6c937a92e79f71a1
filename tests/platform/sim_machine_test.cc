#include "platform/sim/sim_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnel::platform::sim {
namespace {

// --- DOS basics and the standard handles ---

TEST(SimMachineTest, DefaultsAreDos5AtNoonOnDriveC) {
  SimMachine m;
  EXPECT_EQ(m.Version().major, 5);
  EXPECT_EQ(m.Version().minor, 0);
  EXPECT_EQ(m.SwitchChar(), '/');
  EXPECT_TRUE(m.CommandTail().empty());
  EXPECT_EQ(m.HeapSize(), 600000u);
  EXPECT_EQ(m.CursorColumn(), 1);
  EXPECT_EQ(m.CurrentDrive(), 2);
  CountedText<64> dir("x");
  EXPECT_EQ(m.CurrentDirectory(3, dir), kOk);
  EXPECT_TRUE(dir.empty());
  TimeOfDay t = m.Clock();
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 0);
}

TEST(SimMachineTest, ClockStepsAfterEveryReadingAndWrapsAtMidnight) {
  SimMachine m;
  m.SetClock({23, 59, 59, 90});
  m.SetClockStep(15);
  TimeOfDay first = m.Clock();
  TimeOfDay second = m.Clock();
  EXPECT_EQ(first.hour, 23);
  EXPECT_EQ(first.hundredths, 90);
  EXPECT_EQ(second.hour, 0);
  EXPECT_EQ(second.minute, 0);
  EXPECT_EQ(second.second, 0);
  EXPECT_EQ(second.hundredths, 5);
}

TEST(SimMachineTest, DeviceInfoFollowsTheHandleKind) {
  struct Case {
    HandleKind kind;
    DosError error;
    uint16_t info;
  };
  const Case cases[] = {
      {HandleKind::kConsole, kOk, 0x80D3},
      {HandleKind::kFile, kOk, 0x0002},
      {HandleKind::kNul, kOk, 0x8084},
      {HandleKind::kDevice, kOk, 0x80C0},
      {HandleKind::kUnaskable, kInvalidHandle, 0},
  };
  for (const Case& c : cases) {
    SimMachine m;
    m.SetStdin(c.kind);
    m.SetStdout(c.kind);
    for (Handle h : {Handle{0}, Handle{1}}) {
      uint16_t info = 0;
      EXPECT_EQ(m.DeviceInfo(h, info), c.error) << static_cast<int>(c.kind);
      if (c.error == kOk) {
        EXPECT_EQ(info, c.info) << static_cast<int>(c.kind);
      }
    }
  }
}

TEST(SimMachineTest, RedirectedStdinComesInPiecesThenEnds) {
  SimMachine m;
  m.SetStdin(HandleKind::kFile, "abcde");
  char buffer[8] = {};
  uint32_t moved = 0;
  ASSERT_EQ(m.Read(0, buffer, 3, moved), kOk);
  EXPECT_EQ(std::string(buffer, moved), "abc");
  ASSERT_EQ(m.Read(0, buffer, 8, moved), kOk);
  EXPECT_EQ(std::string(buffer, moved), "de");
  ASSERT_EQ(m.Read(0, buffer, 8, moved), kOk);
  EXPECT_EQ(moved, 0u);
}

TEST(SimMachineTest, StdoutLimitWritesShortWithoutError) {
  SimMachine m;
  m.SetStdout(HandleKind::kFile);
  m.SetStdoutLimit(5);
  uint32_t moved = 0;
  EXPECT_EQ(m.Write(1, "abc", 3, moved), kOk);
  EXPECT_EQ(moved, 3u);
  EXPECT_EQ(m.Write(1, "defg", 4, moved), kOk);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(m.Write(1, "h", 1, moved), kOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(m.StdoutBytes(), "abcde");
}

TEST(SimMachineTest, StdoutToNulSwallowsAndToConsoleReachesTheScreen) {
  SimMachine nul;
  nul.SetStdout(HandleKind::kNul);
  uint32_t moved = 0;
  EXPECT_EQ(nul.Write(1, "abc", 3, moved), kOk);
  EXPECT_EQ(moved, 3u);
  EXPECT_TRUE(nul.StdoutBytes().empty());
  EXPECT_TRUE(nul.ScreenLog().empty());

  SimMachine console;
  EXPECT_EQ(console.Write(1, "hi", 2, moved), kOk);
  EXPECT_EQ(console.ScreenText(), "hi");
  EXPECT_TRUE(console.StdoutBytes().empty());
  EXPECT_EQ(console.Close(0), kOk);
  EXPECT_EQ(console.Close(1), kOk);
  EXPECT_EQ(console.Write(1, "!", 1, moved), kOk);
  EXPECT_EQ(console.ScreenText(), "hi!");
}

TEST(SimMachineTest, ConsoleStdinReadsTypedKeys) {
  SimMachine m;
  m.TypeKeys("ab");
  char buffer[8] = {};
  uint32_t moved = 0;
  ASSERT_EQ(m.Read(0, buffer, 8, moved), kOk);
  EXPECT_EQ(std::string(buffer, moved), "ab");
  EXPECT_FALSE(m.BreakRequested());
  ASSERT_EQ(m.Read(0, buffer, 8, moved), kOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(m.BreakRequested());
}

// --- screen ---

TEST(SimMachineTest, ScreenControlCharacters) {
  struct Case {
    const char* name;
    int start_column;
    std::string text;
    std::string screen;
    int row;
    int column;
  };
  const Case cases[] = {
      {"plain", 1, "abc", "abc", 0, 4},
      {"cr overwrites", 1, "abc\rX", "Xbc", 0, 2},
      {"lf keeps column", 1, "ab\ncd", "ab\n  cd", 1, 5},
      {"crlf", 1, "ab\r\ncd", "ab\ncd", 1, 3},
      {"bs moves back", 1, "abc\b\bX", "aXc", 0, 3},
      {"bs stops at column 1", 1, "a\b\b\bX", "X", 0, 2},
      {"bell not shown", 1, "a\ab", "ab", 0, 3},
      {"start column", 5, "x", "    x", 0, 6},
      {"wrap at 80", 78, "abcd", std::string(77, ' ') + "abc\nd", 1, 2},
  };
  for (const Case& c : cases) {
    SimMachine m;
    m.SetCursorColumn(c.start_column);
    m.ScreenWrite(c.text);
    EXPECT_EQ(m.ScreenText(), c.screen) << c.name;
    EXPECT_EQ(m.CursorRow(), c.row) << c.name;
    EXPECT_EQ(m.CursorColumn(), c.column) << c.name;
    EXPECT_EQ(m.ScreenLog(), c.text) << c.name;
  }
}

TEST(SimMachineTest, BellsAreCounted) {
  SimMachine m;
  m.ScreenWrite("\a");
  m.ScreenWrite("x\a\a");
  EXPECT_EQ(m.BellCount(), 3);
  EXPECT_EQ(m.ScreenText(), "x");
}

TEST(SimMachineTest, ScrollsAtTheBottom) {
  SimMachine m;
  for (int i = 0; i < 30; ++i)
    m.ScreenWrite("line " + std::to_string(i) + "\r\n");
  std::vector<std::string> lines = m.ScreenLines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "line 6");
  EXPECT_EQ(lines[23], "line 29");
  EXPECT_EQ(lines[24], "");
  EXPECT_EQ(m.CursorRow(), 24);
  // Writing the last cell wraps and scrolls as well.
  m.ScreenWrite(std::string(80, 'z'));
  EXPECT_EQ(m.ScreenLines()[23], std::string(80, 'z'));
  EXPECT_EQ(m.CursorRow(), 24);
  EXPECT_EQ(m.CursorColumn(), 1);
}

TEST(SimMachineTest, AttributesAndClearToEndOfLine) {
  SimMachine m;
  m.ScreenWrite("a");
  m.SetHighIntensity();
  m.ScreenWrite("b");
  m.SetNormalAttribute();
  m.ScreenWrite("cdef");
  EXPECT_EQ(m.AttributeAt(0, 0), 0x07);
  EXPECT_EQ(m.AttributeAt(0, 1), 0x0F);
  EXPECT_EQ(m.AttributeAt(0, 2), 0x07);

  m.SetHighIntensity();
  m.ScreenWrite("\b\b\b");
  m.ClearToEndOfLine();
  EXPECT_EQ(m.ScreenText(), "abc");
  EXPECT_EQ(m.CursorColumn(), 4);
  EXPECT_EQ(m.AttributeAt(0, 3), 0x07);
}

TEST(SimMachineTest, BreakAfterWrites) {
  SimMachine m;
  m.BreakAfterWrites(2);
  m.ScreenWrite("a");
  EXPECT_FALSE(m.BreakRequested());
  m.ScreenWrite("b");
  EXPECT_TRUE(m.BreakRequested());
  m.ScreenWrite("c");
  EXPECT_TRUE(m.BreakRequested());

  SimMachine at_once;
  at_once.BreakAfterWrites(0);
  EXPECT_TRUE(at_once.BreakRequested());
}

// --- keyboard ---

TEST(SimMachineTest, KeyboardQueueWithExtendedKeysAndBreak) {
  SimMachine m;
  EXPECT_FALSE(m.KeyPending());
  m.TypeKeys("y");
  m.TypeExtendedKey(72);
  m.QueueBreak();
  m.TypeKeys("n");
  EXPECT_TRUE(m.KeyPending());
  EXPECT_EQ(m.ReadKey(), 'y');
  EXPECT_EQ(m.ReadKey(), 0);
  EXPECT_EQ(m.ReadKey(), 72);
  EXPECT_FALSE(m.BreakRequested());
  EXPECT_TRUE(m.KeyPending());  // passes the break marker on the way
  EXPECT_TRUE(m.BreakRequested());
  m.DiscardKeys();
  EXPECT_FALSE(m.KeyPending());
  EXPECT_TRUE(m.BreakRequested());
}

TEST(SimMachineTest, ReadKeyReachingBreakOrEmptyQueueBreaks) {
  SimMachine marked;
  marked.QueueBreak();
  EXPECT_EQ(marked.ReadKey(), 0);
  EXPECT_TRUE(marked.BreakRequested());

  SimMachine empty;
  EXPECT_EQ(empty.ReadKey(), 0);
  EXPECT_TRUE(empty.BreakRequested());
}

}  // namespace
}  // namespace zarnel::platform::sim
