/*
 * Pins down how a simulated DOS machine answers: clock, standard handles, screen, keyboard, file
 * system and the faults a test can order. Each test sets the machine up through its setters, makes
 * the calls a program would make, then compares error codes, bytes moved and the state left
 * behind. The file tests share a fixture with a small tree on drive C. A short transfer is
 * reported through the moved count together with kOk, so both have to be looked at. A break
 * request, once raised, stays raised in these tests, even after the keys are discarded.
 */
#include "platform/sim/sim_machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/text_stream.h"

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
  // Drives are numbered in two ways: here from 0, so C is 2, but CurrentDirectory counts from 1,
  // so C is 3 and 0 means the current drive.
  EXPECT_EQ(m.CurrentDrive(), 2);
  // Filled beforehand, so that an empty result proves the call cleared it. The root is reported as
  // empty text, without a backslash.
  CountedText<64> dir("x");
  EXPECT_EQ(m.CurrentDirectory(3, dir), kOk);
  EXPECT_TRUE(dir.empty());
  ClockReading t = m.Clock();
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.hundredths, 0);
}

TEST(SimMachineTest, ClockStepsAfterEveryReadingAndWrapsAtMidnight) {
  SimMachine m;
  m.SetClock({23, 59, 59, 90});
  // The step is in hundredths and is added after a reading: the first shows the time as set, the
  // second 23:59:59.90 plus 0.15, which passes midnight and gives 0:00:00.05.
  m.SetClockStep(15);
  ClockReading first = m.Clock();
  ClockReading second = m.Clock();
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
  // The file's word has bit 7 clear and the words of the three devices have it set; that bit is
  // how a caller tells the two apart.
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
      // After kInvalidHandle the test asks nothing of info.
      if (c.error == kOk) {
        EXPECT_EQ(info, c.info) << static_cast<int>(c.kind);
      }
    }
  }
}

// A read gives what is left when more is asked for: requests for 3, 8 and 8 bytes of "abcde" move
// 3, 2 and 0. The end is kOk with nothing moved, not an error, so a reading loop has to test moved
// as well.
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
  // The limit counts bytes over all writes together: 3 of 3 fit, then 2 of 4, then 0 of 1. A
  // caller learns of the loss by comparing moved with what it asked for.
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
  // NUL reports the full count although nothing is kept, so a program writing there never sees a
  // short write.
  EXPECT_EQ(moved, 3u);
  EXPECT_TRUE(nul.StdoutBytes().empty());
  EXPECT_TRUE(nul.ScreenLog().empty());

  SimMachine console;
  EXPECT_EQ(console.Write(1, "hi", 2, moved), kOk);
  EXPECT_EQ(console.ScreenText(), "hi");
  EXPECT_TRUE(console.StdoutBytes().empty());
  // Closing the standard handles succeeds but does not cut them off: the write after it still
  // reaches the screen.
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
  // Nobody can type more keys into an empty queue, so instead of waiting for ever the read moves
  // nothing and raises a break request. The first read also asked for more than was there, but it
  // got two keys and raised none.
  ASSERT_EQ(m.Read(0, buffer, 8, moved), kOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_TRUE(m.BreakRequested());
}

// --- screen ---

TEST(SimMachineTest, ScreenControlCharacters) {
  // Rows count from 0 and columns from 1. The column is where the next character goes: "abcd"
  // started at 78 fills 78 to 80, wraps, puts d in column 1 of row 1 and leaves the cursor at 2.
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
    m.Screen().Write(c.text);
    EXPECT_EQ(m.ScreenText(), c.screen) << c.name;
    EXPECT_EQ(m.CursorRow(), c.row) << c.name;
    EXPECT_EQ(m.CursorColumn(), c.column) << c.name;
    // The log keeps the bytes as written, control characters included, while ScreenText shows what
    // they left on the screen.
    EXPECT_EQ(m.ScreenLog(), c.text) << c.name;
  }
}

TEST(SimMachineTest, BellsAreCounted) {
  SimMachine m;
  m.Screen().Write("\a");
  m.Screen().Write("x\a\a");
  EXPECT_EQ(m.BellCount(), 3);
  EXPECT_EQ(m.ScreenText(), "x");
}

TEST(SimMachineTest, ScrollsAtTheBottom) {
  SimMachine m;
  for (int i = 0; i < 30; ++i)
    m.Screen().Write("line " + std::to_string(i) + "\r\n");
  std::vector<std::string> lines = m.ScreenLines();
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "line 6");
  EXPECT_EQ(lines[23], "line 29");
  EXPECT_EQ(lines[24], "");
  EXPECT_EQ(m.CursorRow(), 24);
  // Writing the last cell wraps and scrolls as well.
  m.Screen().Write(std::string(80, 'z'));
  // The cursor moves on as soon as column 80 is filled, not when a next character comes. That
  // scrolls the screen, so the full row is found at 23 and the cursor stands on an empty row 24.
  EXPECT_EQ(m.ScreenLines()[23], std::string(80, 'z'));
  EXPECT_EQ(m.CursorRow(), 24);
  EXPECT_EQ(m.CursorColumn(), 1);
}

TEST(SimMachineTest, AttributesAndClearToEndOfLine) {
  SimMachine m;
  m.Screen().Write("a");
  m.SetHighIntensity();
  m.Screen().Write("b");
  m.SetNormalAttribute();
  m.Screen().Write("cdef");
  // AttributeAt counts columns from 0, unlike CursorColumn: b, the second character, is at 1.
  EXPECT_EQ(m.AttributeAt(0, 0), 0x07);
  EXPECT_EQ(m.AttributeAt(0, 1), 0x0F);
  EXPECT_EQ(m.AttributeAt(0, 2), 0x07);

  m.SetHighIntensity();
  // Three steps back from column 7 put the cursor on d, in column 4. The clear removes d, e and f
  // and leaves the cursor there. High intensity is on at that moment, yet the cleared cell must
  // still show the normal 0x07.
  m.Screen().Write("\b\b\b");
  m.ClearToEndOfLine();
  EXPECT_EQ(m.ScreenText(), "abc");
  EXPECT_EQ(m.CursorColumn(), 4);
  EXPECT_EQ(m.AttributeAt(0, 3), 0x07);
}

TEST(SimMachineTest, BreakAfterWrites) {
  SimMachine m;
  m.BreakAfterWrites(2);
  m.Screen().Write("a");
  EXPECT_FALSE(m.BreakRequested());
  m.Screen().Write("b");
  EXPECT_TRUE(m.BreakRequested());
  // The request is not a pulse for one write: it still stands after the next.
  m.Screen().Write("c");
  EXPECT_TRUE(m.BreakRequested());

  SimMachine at_once;
  // With a count of 0 the request stands before anything is written.
  at_once.BreakAfterWrites(0);
  EXPECT_TRUE(at_once.BreakRequested());
}

// --- keyboard ---

TEST(SimMachineTest, KeyboardQueueWithExtendedKeysAndBreak) {
  SimMachine m;
  EXPECT_FALSE(m.KeyPending());
  m.TypeKeys("y");
  // An extended key takes two reads, first 0 and then its code, here 72.
  m.TypeExtendedKey(72);
  m.QueueBreak();
  m.TypeKeys("n");
  EXPECT_TRUE(m.KeyPending());
  EXPECT_EQ(m.ReadKey(), 'y');
  EXPECT_EQ(m.ReadKey(), 0);
  EXPECT_EQ(m.ReadKey(), 72);
  // The marker has not been reached yet: a break takes its turn in the queue behind the keys typed
  // before it.
  EXPECT_FALSE(m.BreakRequested());
  EXPECT_TRUE(m.KeyPending());  // passes the break marker on the way
  EXPECT_TRUE(m.BreakRequested());
  // Discarding drops the waiting n but does not withdraw the break already raised.
  m.DiscardKeys();
  EXPECT_FALSE(m.KeyPending());
  EXPECT_TRUE(m.BreakRequested());
}

// In both cases ReadKey gives 0, which is also the first half of an extended key. BreakRequested
// is what tells them apart.
TEST(SimMachineTest, ReadKeyReachingBreakOrEmptyQueueBreaks) {
  SimMachine marked;
  marked.QueueBreak();
  EXPECT_EQ(marked.ReadKey(), 0);
  EXPECT_TRUE(marked.BreakRequested());

  SimMachine empty;
  EXPECT_EQ(empty.ReadKey(), 0);
  EXPECT_TRUE(empty.BreakRequested());
}

// --- file system ---

// C:\TXT holds files of every kind, a subdirectory and a volume label in
// the root.
class SimFilesTest : public ::testing::Test {
 protected:
  // The order of these calls is the directory order that the expected lists rely on. Adding a file
  // also makes the directories above it, as with C:\TXT here. Attributes passed in replace the
  // default, so B.TXT is read-only without the archive bit.
  void SetUp() override {
    m.AddFile("C:\\DISK", "", kAttrVolume);
    m.AddFile("c:\\txt\\a.txt", "alpha");
    m.AddFile("C:\\TXT\\B.TXT", "bravo", kAttrReadOnly);
    m.AddFile("C:\\TXT\\HID.TXT", "h", kAttrHidden | kAttrArchive);
    m.AddFile("C:\\TXT\\SYS.DAT", "s", kAttrSystem);
    m.AddDirectory("C:\\TXT\\SUB");
    m.AddFile("C:\\TXT\\SUB\\C.TXT", "charlie");
    m.AddFile("C:\\TXT\\NOEXT", "n");
  }

  // Runs a search to its end and gives the names in the order found. The result of FindFirst goes
  // to first_error if that is given, and each later step must answer kOk or kNoMoreFiles.
  std::vector<std::string> Find(std::string_view pattern, uint8_t mask,
                                DosError* first_error = nullptr) {
    std::vector<std::string> names;
    SearchRecord search;
    DosError e = m.FindFirst(pattern, mask, search);
    if (first_error) *first_error = e;
    while (e == kOk) {
      names.push_back(search.name.str());
      e = m.FindNext(search);
      EXPECT_TRUE(e == kOk || e == kNoMoreFiles) << e;
    }
    return names;
  }

  // Reads on from the handle's position and leaves it open. The small buffer forces several reads:
  // "charlie" comes as 4 bytes, 3 bytes and then none. A failing read ends the loop too, so an
  // error shows as missing text.
  std::string ReadAll(Handle h) {
    std::string text;
    char buffer[4];
    uint32_t moved = 0;
    while (m.Read(h, buffer, sizeof buffer, moved) == kOk && moved > 0)
      text.append(buffer, moved);
    return text;
  }

  // GoogleTest builds a new fixture for each test, so no test sees the changes another made to the
  // tree.
  SimMachine m;
};

using Names = std::vector<std::string>;

TEST_F(SimFilesTest, SetUpPathsInAnyCaseAndDirectoryOrder) {
  EXPECT_EQ(m.List("C:\\TXT"),
            (Names{"A.TXT", "B.TXT", "HID.TXT", "SYS.DAT", "SUB", "NOEXT"}));
  EXPECT_TRUE(m.Exists("c:\\Txt\\A.txt"));
  EXPECT_FALSE(m.Exists("C:\\TXT\\Z.TXT"));
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\C.TXT"), "charlie");
  EXPECT_EQ(m.Attributes("C:\\TXT\\B.TXT"), kAttrReadOnly);
  EXPECT_EQ(m.Attributes("C:\\TXT\\SUB"), kAttrDirectory);
  // The high half of a stamp is the date and the low half the time. 0x6000 is 12 << 11, noon
  // exactly.
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), 0x5A8C6000u);
  // DOS keeps eight and three characters of a longer name.
  m.AddFile("C:\\TXT\\LONGERNAME.TEXT", "x");
  EXPECT_TRUE(m.Exists("C:\\TXT\\LONGERNA.TEX"));
}

TEST_F(SimFilesTest, CurrentDirectoryPerDrive) {
  m.AddDrive('D');
  m.AddDirectory("D:\\WORK\\TXT");
  m.SetCurrentDirectory('D', "\\work\\txt");
  m.SetCurrentDirectory('C', "\\TXT\\SUB");
  CountedText<64> dir;
  // 4 is D. Its directory comes back in upper case and without the leading backslash, though it
  // was set as "\work\txt". Drive 1 below is A, which was never added, hence kInvalidDrive.
  EXPECT_EQ(m.CurrentDirectory(4, dir), kOk);
  EXPECT_EQ(dir, "WORK\\TXT");
  EXPECT_EQ(m.CurrentDirectory(0, dir), kOk);  // the current drive
  EXPECT_EQ(dir, "TXT\\SUB");
  EXPECT_EQ(m.CurrentDirectory(1, dir), kInvalidDrive);
  m.SetCurrentDrive('d');
  EXPECT_EQ(m.CurrentDrive(), 3);
}

TEST_F(SimFilesTest, FindFirstAndNextWithMasksAndWildcards) {
  struct Case {
    const char* pattern;
    uint8_t mask;
    Names names;
  };
  // Hidden, system, directory and volume entries are found when the mask has their bits; read-only
  // and archive hide nothing, so B.TXT appears even with mask 0. The dot entries come with the
  // directory bit, but not in the root. A lone "*" has no extension part and matches just names
  // without one.
  const Case cases[] = {
      {"C:\\TXT\\*.*", 0x00, {"A.TXT", "B.TXT", "NOEXT"}},
      {"C:\\TXT\\*.*", 0x27, {"A.TXT", "B.TXT", "HID.TXT", "SYS.DAT", "NOEXT"}},
      {"C:\\TXT\\*.*",
       0x3F,
       {".", "..", "A.TXT", "B.TXT", "HID.TXT", "SYS.DAT", "SUB", "NOEXT"}},
      {"C:\\TXT\\*.TXT", 0x02, {"A.TXT", "B.TXT", "HID.TXT"}},
      {"C:\\TXT\\?.TXT", 0x00, {"A.TXT", "B.TXT"}},
      {"C:\\TXT\\*", 0x00, {"NOEXT"}},
      {"c:\\txt\\sub", 0x3F, {"SUB"}},
      {"C:\\TXT\\SUB", 0x27, {}},
      {"C:\\TXT\\SUB\\*.*", 0x10, {".", "..", "C.TXT"}},
      {"C:\\TXT\\SUB\\*.*", 0x00, {"C.TXT"}},
      {"C:\\*.*", 0x08, {"DISK"}},
      {"C:\\*.*", 0x10, {"TXT"}},
      {"C:\\*.*", 0x18, {"DISK", "TXT"}},
  };
  for (const Case& c : cases) {
    DosError first = 0;
    EXPECT_EQ(Find(c.pattern, c.mask, &first), c.names)
        << c.pattern << " mask " << int{c.mask};
    // No match in a directory that exists gives kNoMoreFiles already from FindFirst, not
    // kFileNotFound.
    EXPECT_EQ(first, c.names.empty() ? kNoMoreFiles : kOk) << c.pattern;
  }
}

TEST_F(SimFilesTest, FindSnapshotsAndReportsMissingDirectories) {
  SearchRecord search;
  ASSERT_EQ(m.FindFirst("C:\\TXT\\*.TXT", 0, search), kOk);
  // FindFirst collects the matches at once, and FindNext walks through that list. The name and
  // attr of the record belong to the current match; the second one here is B.TXT, five bytes long.
  ASSERT_EQ(search.matches.size(), 2u);
  EXPECT_EQ(search.matches[1].size, 5);
  EXPECT_EQ(search.attr, kAttrArchive);
  m.AddFile("C:\\TXT\\NEW.TXT", "");  // after the snapshot: not found
  EXPECT_EQ(m.FindNext(search), kOk);
  EXPECT_EQ(search.name, "B.TXT");
  EXPECT_EQ(m.FindNext(search), kNoMoreFiles);
  EXPECT_EQ(m.FindNext(search), kNoMoreFiles);

  // A missing directory, a file used as one and an unknown drive give the same error, distinct
  // from a search that finds nothing.
  EXPECT_EQ(m.FindFirst("C:\\NODIR\\*.*", 0x3F, search), kPathNotFound);
  EXPECT_EQ(m.FindFirst("C:\\TXT\\A.TXT\\*.*", 0x3F, search), kPathNotFound);
  EXPECT_EQ(m.FindFirst("Q:\\*.*", 0x3F, search), kPathNotFound);
}

TEST_F(SimFilesTest, OpenResolvesPathsAndReportsErrors) {
  m.AddDrive('D');
  m.AddFile("D:\\X\\D.TXT", "delta");
  m.SetCurrentDirectory('D', "\\X");
  m.SetCurrentDirectory('C', "\\TXT\\SUB");
  struct Case {
    const char* name;
    uint8_t access;
    DosError error;
    const char* contents;
  };
  // Names without a leading backslash start at the current directory of their drive, so D:D.TXT
  // means D:\X\D.TXT. ".." in the root stays there. Access 0 reads, 1 writes, 2 does both and 3 is
  // refused. A read-only file opens for reading alone, and a volume label is not found as a file.
  const Case cases[] = {
      {"c.txt", 0, kOk, "charlie"},
      {"..\\a.txt", 0, kOk, "alpha"},
      {".\\..\\SUB\\.\\C.TXT", 0, kOk, "charlie"},
      {"\\TXT\\A.TXT", 0, kOk, "alpha"},
      {"C:\\..\\TXT\\A.TXT", 0, kOk, "alpha"},
      {"c:/txt/a.txt", 0, kOk, "alpha"},
      {"D:D.TXT", 0, kOk, "delta"},
      {"C:\\TXT\\HID.TXT", 0, kOk, "h"},
      {"C:\\TXT\\B.TXT", 0, kOk, "bravo"},
      {"C:\\TXT\\B.TXT", 1, kAccessDenied, nullptr},
      {"C:\\TXT\\B.TXT", 2, kAccessDenied, nullptr},
      {"C:\\TXT\\A.TXT", 3, kInvalidAccess, nullptr},
      {"C:\\TXT\\Z.TXT", 0, kFileNotFound, nullptr},
      {"C:\\NODIR\\A.TXT", 0, kPathNotFound, nullptr},
      {"C:\\TXT\\A.TXT\\B", 0, kPathNotFound, nullptr},
      {"Q:\\A.TXT", 0, kPathNotFound, nullptr},
      {"C:\\TXT\\SUB", 0, kAccessDenied, nullptr},
      {"C:\\", 0, kAccessDenied, nullptr},
      {"C:\\DISK", 0, kFileNotFound, nullptr},
  };
  for (const Case& c : cases) {
    Handle h = 0;
    ASSERT_EQ(m.Open(c.name, c.access, h), c.error) << c.name;
    if (c.error != kOk) continue;
    EXPECT_EQ(ReadAll(h), c.contents) << c.name;
    // Starts with all bits set, so a call that left it alone would fail the device bit check.
    uint16_t info = 0xFFFF;
    EXPECT_EQ(m.DeviceInfo(h, info), kOk);
    EXPECT_EQ(info & kDevCharacter, 0) << c.name;
    EXPECT_EQ(m.Close(h), kOk);
  }
  // The failed opens took no handle, and the standard handles are not counted.
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST_F(SimFilesTest, NulAndConAreDevicesInEveryDirectory) {
  struct Case {
    const char* name;
    uint16_t info;
  };
  // The part before the dot decides, so nul.txt and CON.X are devices too.
  const Case cases[] = {{"C:\\NUL", 0x8084},
                        {"C:\\TXT\\SUB\\nul.txt", 0x8084},
                        {"CON", 0x80D3},
                        {"C:\\TXT\\CON.X", 0x80D3}};
  for (const Case& c : cases) {
    Handle h = 0;
    ASSERT_EQ(m.Open(c.name, 2, h), kOk) << c.name;
    uint16_t info = 0;
    EXPECT_EQ(m.DeviceInfo(h, info), kOk);
    EXPECT_EQ(info, c.info) << c.name;
    uint32_t moved = 0;
    EXPECT_EQ(m.Write(h, "x", 1, moved), kOk);
    EXPECT_EQ(moved, 1u);
    EXPECT_EQ(m.Close(h), kOk);
  }
  EXPECT_EQ(m.ScreenText(), "xx");  // the two writes to CON
  Handle h = 0;
  // A device name does not excuse the path before it: the directory and the drive must exist.
  EXPECT_EQ(m.Open("C:\\NODIR\\NUL", 0, h), kPathNotFound);
  EXPECT_EQ(m.Open("Q:\\NUL", 0, h), kPathNotFound);
  ASSERT_EQ(m.Open("NUL", 0, h), kOk);
  EXPECT_EQ(ReadAll(h), "");
  // Opening the device made no file of that name.
  EXPECT_FALSE(m.Exists("C:\\TXT\\SUB\\NUL.TXT"));
}

TEST_F(SimFilesTest, CreateWriteReadAndStamps) {
  m.SetClock({13, 45, 31, 0});
  Handle h = 0;
  ASSERT_EQ(m.Create("C:\\TXT\\NEW.TXT", h), kOk);
  EXPECT_EQ(h, 5);
  // The time is packed as hour, minute and half seconds, so 31 seconds are stored as 15 and an odd
  // second is lost.
  uint32_t created = uint32_t{kCreateDate} << 16 | (13 << 11 | 45 << 5 | 15);
  EXPECT_EQ(m.Stamp("C:\\TXT\\NEW.TXT"), created);
  EXPECT_EQ(m.Attributes("C:\\TXT\\NEW.TXT"), kAttrArchive);
  uint32_t moved = 0;
  ASSERT_EQ(m.Write(h, "hello", 5, moved), kOk);
  EXPECT_EQ(moved, 5u);
  int64_t size = 0;
  EXPECT_EQ(m.FileSize(h, size), kOk);
  EXPECT_EQ(size, 5);
  // The clock moves on before the close, so that the time of creation and that of the close can be
  // told apart.
  m.SetClock({14, 0, 0, 0});
  EXPECT_EQ(m.Close(h), kOk);
  // A written file takes the time of its close.
  EXPECT_EQ(m.Stamp("C:\\TXT\\NEW.TXT"),
            uint32_t{kCreateDate} << 16 | 14 << 11);

  // Create empties an existing file; a stamp set by hand survives the close.
  ASSERT_EQ(m.Create("c:\\txt\\a.txt", h), kOk);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "");
  ASSERT_EQ(m.Write(h, "xyz", 3, moved), kOk);
  // Without this call the close would stamp the file 14:00 because it was written to.
  EXPECT_EQ(m.SetStamp(h, 0x12345678), kOk);
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), 0x12345678u);
  uint32_t stamp = 0;
  EXPECT_EQ(m.GetStamp(h, stamp), kOk);
  EXPECT_EQ(stamp, 0x12345678u);
  EXPECT_EQ(m.Close(h), kOk);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "xyz");
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), 0x12345678u);

  // A read handle neither writes nor changes the stamp at its close.
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kOk);
  EXPECT_EQ(m.Write(h, "q", 1, moved), kAccessDenied);
  EXPECT_EQ(m.Close(h), kOk);
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), 0x12345678u);
  // Access 1 is the mirror case: a handle opened for writing cannot read. The second close after
  // it shows that a handle is gone once closed.
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 1, h), kOk);
  char c;
  EXPECT_EQ(m.Read(h, &c, 1, moved), kAccessDenied);
  EXPECT_EQ(m.Close(h), kOk);
  EXPECT_EQ(m.Close(h), kInvalidHandle);
}

TEST_F(SimFilesTest, CreateErrors) {
  struct Case {
    const char* name;
    DosError error;
  };
  // A wildcard in a name to be created is a path error, while Delete answers kFileNotFound for the
  // same name.
  const Case cases[] = {
      {"C:\\TXT\\B.TXT", kAccessDenied},   {"C:\\TXT\\SUB", kAccessDenied},
      {"C:\\NODIR\\X.TXT", kPathNotFound}, {"Q:\\X.TXT", kPathNotFound},
      {"C:\\TXT\\*.TXT", kPathNotFound},
  };
  for (const Case& c : cases) {
    Handle h = 0;
    EXPECT_EQ(m.Create(c.name, h), c.error) << c.name;
  }
  // A refused Create must not have emptied the file first.
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "bravo");
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST_F(SimFilesTest, HandlesFromFiveUpToTwentyFiles) {
  std::vector<Handle> handles;
  for (int i = 0; i < kMaxOpenFiles; ++i) {
    Handle h = 0;
    ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kOk);
    EXPECT_EQ(h, 5 + i);
    handles.push_back(h);
  }
  Handle h = 0;
  EXPECT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kTooManyOpenFiles);
  // The lack of a free handle has to be found before the directory is touched, or the failed call
  // would leave an empty NEW.TXT behind.
  EXPECT_EQ(m.Create("C:\\TXT\\NEW.TXT", h), kTooManyOpenFiles);
  EXPECT_FALSE(m.Exists("C:\\TXT\\NEW.TXT"));
  EXPECT_EQ(m.OpenHandles(), kMaxOpenFiles);
  // handles[3] is number 8, so 8 is the one gap and must be given out next.
  EXPECT_EQ(m.Close(handles[3]), kOk);
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kOk);
  EXPECT_EQ(h, handles[3]);  // the lowest free number
}

TEST_F(SimFilesTest, DeleteAndTheReuseOfItsSlot) {
  struct Case {
    const char* name;
    DosError error;
  };
  // Wildcards are not expanded here. Hidden files can be deleted, read-only ones and directories
  // cannot.
  const Case cases[] = {
      {"C:\\TXT\\Z.TXT", kFileNotFound}, {"C:\\NODIR\\A.TXT", kPathNotFound},
      {"C:\\TXT\\B.TXT", kAccessDenied}, {"C:\\TXT\\SUB", kAccessDenied},
      {"C:\\TXT\\*.TXT", kFileNotFound}, {"C:\\TXT\\HID.TXT", kOk},
      {"c:\\txt\\a.txt", kOk},
  };
  for (const Case& c : cases) EXPECT_EQ(m.Delete(c.name), c.error) << c.name;
  // HID.TXT and A.TXT are gone and their slots, the third and the first, stay free. N1 then takes
  // the first, N2 the third, and N3 finds no gap and goes to the end.
  EXPECT_EQ(m.List("C:\\TXT"), (Names{"B.TXT", "SYS.DAT", "SUB", "NOEXT"}));
  Handle h = 0;
  ASSERT_EQ(m.Create("C:\\TXT\\N1", h), kOk);
  ASSERT_EQ(m.Close(h), kOk);
  m.AddFile("C:\\TXT\\N2", "");
  m.AddFile("C:\\TXT\\N3", "");
  EXPECT_EQ(m.List("C:\\TXT"),
            (Names{"N1", "B.TXT", "N2", "SYS.DAT", "SUB", "NOEXT", "N3"}));
}

TEST_F(SimFilesTest, Rename) {
  m.AddDrive('D');
  m.AddDirectory("C:\\OUT");
  struct Case {
    const char* from;
    const char* to;
    DosError error;
  };
  // The cases run in order on one tree: those that fail must leave A.TXT and SUB alone for the
  // successes at the end. A file may move to another directory of its drive, but a directory is
  // renamed only in place, and an existing target is never replaced.
  const Case cases[] = {
      {"C:\\TXT\\Z.TXT", "C:\\TXT\\Y.TXT", kFileNotFound},
      {"C:\\NODIR\\A.TXT", "C:\\TXT\\Y.TXT", kPathNotFound},
      {"C:\\TXT\\A.TXT", "C:\\NODIR\\Y.TXT", kPathNotFound},
      {"C:\\TXT\\A.TXT", "C:\\TXT\\B.TXT", kAccessDenied},
      {"C:\\TXT\\A.TXT", "C:\\TXT\\SUB", kAccessDenied},
      {"C:\\TXT\\A.TXT", "D:\\A.TXT", kNotSameDevice},
      {"C:\\TXT\\SUB", "C:\\OUT\\SUB", kAccessDenied},
      // Read-only files rename as any other, in place in the directory.
      {"C:\\TXT\\B.TXT", "c:\\txt\\ro.txt", kOk},
      {"C:\\TXT\\SUB", "C:\\TXT\\SUB2", kOk},
      {"C:\\TXT\\A.TXT", "C:\\OUT\\A2.TXT", kOk},
  };
  for (const Case& c : cases)
    EXPECT_EQ(m.Rename(c.from, c.to), c.error) << c.from << " " << c.to;
  EXPECT_EQ(m.List("C:\\TXT"),
            (Names{"RO.TXT", "HID.TXT", "SYS.DAT", "SUB2", "NOEXT"}));
  EXPECT_EQ(m.Attributes("C:\\TXT\\RO.TXT"), kAttrReadOnly);
  EXPECT_EQ(m.Contents("C:\\OUT\\A2.TXT"), "alpha");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB2\\C.TXT"), "charlie");
}

// --- faults ---

TEST_F(SimFilesTest, DiskFullWritesShortAcrossTheDrive) {
  m.AddDrive('D');
  // The 7 bytes are shared by the files on C: ONE takes 5, TWO gets 2 of its 5, and after that ONE
  // gets none. These writes still answer kOk, and drive D is not affected.
  m.SetDiskFullAfter('C', 7);
  Handle one = 0, two = 0, other = 0;
  ASSERT_EQ(m.Create("C:\\ONE", one), kOk);
  ASSERT_EQ(m.Create("C:\\TWO", two), kOk);
  ASSERT_EQ(m.Create("D:\\OTHER", other), kOk);
  uint32_t moved = 0;
  EXPECT_EQ(m.Write(one, "12345", 5, moved), kOk);
  EXPECT_EQ(moved, 5u);
  EXPECT_EQ(m.Write(two, "abcde", 5, moved), kOk);
  EXPECT_EQ(moved, 2u);
  EXPECT_EQ(m.Write(one, "x", 1, moved), kOk);
  EXPECT_EQ(moved, 0u);
  EXPECT_EQ(m.Write(other, "abcde", 5, moved), kOk);
  EXPECT_EQ(moved, 5u);
  EXPECT_EQ(m.Contents("C:\\TWO"), "ab");
}

TEST_F(SimFilesTest, DiskFullEndsAStreamWithError101) {
  m.SetDiskFullAfter('C', 10);
  int code = RunGuarded(m, [] {
    TextStream out;
    Bind(out, "C:\\OUT.TXT");
    OpenWrite(out);
    CheckIo();
    // 20 bytes meet room for 10. CheckIo follows both the write and the close, so the error is
    // caught whether the text goes out at once or only at the close.
    Write(out, "twenty bytes of text");
    CheckIo();
    Close(out);
    CheckIo();
  });
  EXPECT_EQ(code, 101);
  EXPECT_EQ(m.Contents("C:\\OUT.TXT"), "twenty byt");
  // The text is compared up to "at " because the place that follows is no part of what is tested.
  EXPECT_NE(m.ScreenText().find("Runtime error 101 at "), std::string::npos);
}

TEST_F(SimFilesTest, WriteProtectedDriveRefusesEveryChange) {
  Handle h = 0;
  // Opened while writing was still allowed, so the refusals below come from the drive and not from
  // the handle's access. The close succeeds since nothing was written through it.
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 2, h), kOk);
  m.SetWriteProtected('C', true);
  uint32_t moved = 0;
  EXPECT_EQ(m.Write(h, "x", 1, moved), kWriteProtected);
  EXPECT_EQ(m.SetStamp(h, 1), kWriteProtected);
  EXPECT_EQ(m.Close(h), kOk);
  Handle created = 0;
  EXPECT_EQ(m.Create("C:\\TXT\\NEW.TXT", created), kWriteProtected);
  EXPECT_EQ(m.Create("C:\\TXT\\A.TXT", created), kWriteProtected);
  EXPECT_EQ(m.Delete("C:\\TXT\\A.TXT"), kWriteProtected);
  EXPECT_EQ(m.Rename("C:\\TXT\\A.TXT", "C:\\TXT\\Y.TXT"), kWriteProtected);
  // Errors that DOS finds before it touches the disk come first.
  EXPECT_EQ(m.Delete("C:\\TXT\\Z.TXT"), kFileNotFound);
  EXPECT_EQ(m.Create("C:\\NODIR\\X", created), kPathNotFound);
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kOk);
  EXPECT_EQ(ReadAll(h), "alpha");
  EXPECT_EQ(m.Close(h), kOk);
  EXPECT_EQ(m.List("C:\\TXT"),
            (Names{"A.TXT", "B.TXT", "HID.TXT", "SYS.DAT", "SUB", "NOEXT"}));
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), 0x5A8C6000u);
  EXPECT_EQ(m.OpenHandles(), 0);

  m.SetWriteProtected('C', false);
  EXPECT_EQ(m.Delete("C:\\TXT\\A.TXT"), kOk);
}

TEST_F(SimFilesTest, NotReadyDriveFailsEveryFileCall) {
  m.AddDrive('A');
  m.AddFile("A:\\F.TXT", "floppy");
  Handle h = 0;
  // Opened before the drive goes away, so that the calls on an open handle can be tried as well as
  // those by name.
  ASSERT_EQ(m.Open("A:\\F.TXT", 2, h), kOk);
  m.SetNotReady('A', true);
  SearchRecord search;
  Handle other = 0;
  char buffer[8];
  uint32_t moved = 0;
  int64_t size = 0;
  uint32_t stamp = 0;
  EXPECT_EQ(m.FindFirst("A:\\*.*", 0x3F, search), kNotReady);
  EXPECT_EQ(m.Open("A:\\F.TXT", 0, other), kNotReady);
  EXPECT_EQ(m.Open("A:\\NUL", 0, other), kNotReady);
  EXPECT_EQ(m.Create("A:\\G.TXT", other), kNotReady);
  EXPECT_EQ(m.Delete("A:\\F.TXT"), kNotReady);
  EXPECT_EQ(m.Rename("A:\\F.TXT", "A:\\G.TXT"), kNotReady);
  EXPECT_EQ(m.Read(h, buffer, 8, moved), kNotReady);
  EXPECT_EQ(m.Write(h, "x", 1, moved), kNotReady);
  EXPECT_EQ(m.FileSize(h, size), kNotReady);
  EXPECT_EQ(m.GetStamp(h, stamp), kNotReady);
  // The close reports the error but still frees the handle, as the count after it shows.
  EXPECT_EQ(m.Close(h), kNotReady);
  EXPECT_EQ(m.OpenHandles(), 0);
  // The other drives work on.
  EXPECT_EQ(m.Open("C:\\TXT\\A.TXT", 0, other), kOk);
  m.SetNotReady('A', false);
  EXPECT_EQ(m.FindFirst("A:\\*.*", 0x3F, search), kOk);
  EXPECT_EQ(m.Contents("A:\\F.TXT"), "floppy");
}

TEST_F(SimFilesTest, FailingCloseKeepsWhatWasWritten) {
  m.SetCurrentDirectory('C', "\\TXT");
  // The name is taken relative to the current directory, which is why that is set first, and the
  // file need not exist yet.
  m.FailCloseOf("out.txt", kDeviceFault);
  Handle h = 0;
  ASSERT_EQ(m.Create("C:\\TXT\\OUT.TXT", h), kOk);
  uint32_t moved = 0;
  ASSERT_EQ(m.Write(h, "done", 4, moved), kOk);
  // The error comes after the data is stored and the handle freed; a caller can lose neither by a
  // failing close. A.TXT below closes normally, as the fault is tied to one name.
  EXPECT_EQ(m.Close(h), kDeviceFault);
  EXPECT_EQ(m.Contents("C:\\TXT\\OUT.TXT"), "done");
  EXPECT_EQ(m.OpenHandles(), 0);
  ASSERT_EQ(m.Open("C:\\TXT\\A.TXT", 0, h), kOk);
  EXPECT_EQ(m.Close(h), kOk);
}

}  // namespace
}  // namespace zarnel::platform::sim
