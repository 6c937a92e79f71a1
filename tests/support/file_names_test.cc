/*
 * Checks path splitting, expansion and normalising, file and directory probes, temporary names and
 * quiet deletion against a simulated DOS disk. Populate lays out drive C with a current directory
 * below the root and an empty drive X; Q is not added and serves as the unknown drive. RunOn
 * executes a body as a program on that machine, then requires a normal end and no pending I/O
 * error. Tests that expect the program to fail, or that look at its output, call RunGuarded
 * themselves. The path parts are plain text work and run without a machine.
 */
#include "support/file_names.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "platform/text_stream.h"

namespace zarnel::support {
namespace {

using platform::CurrentRun;
using platform::sim::SimMachine;
using Text = platform::CountedText<255>;

std::string Quoted(const std::string& s) { return testing::PrintToString(s); }

TEST(SplitPathTest, CutsDirectoryNameAndExtension) {
  const std::string long_dir = "C:\\" + std::string(70, 'D') + "\\";
  struct Case {
    std::string path, dir, name, ext;
  };
  // Each part has a limit and loses what exceeds it: 67 characters of directory, 8 of name, 4 of
  // extension with its dot. The 74 characters of long_dir lose their last 7, the closing backslash
  // included. The first dot behind the directory starts the extension, so A.B.C gives .B.C and ..
  // is extension from its first character.
  const Case cases[] = {
      {"C:\\TXT\\READ.ME", "C:\\TXT\\", "READ", ".ME"},
      {"C:README", "C:", "README", ""},
      {"NOEXT", "", "NOEXT", ""},
      {"..", "", "", ".."},
      {"C:\\TXT\\", "C:\\TXT\\", "", ""},
      {"C:\\A.B\\C", "C:\\A.B\\", "C", ""},
      {"LONGFILENAME.TXT", "", "LONGFILE", ".TXT"},
      {"A.B.C", "", "A", ".B.C"},
      {"README.TEXT", "", "README", ".TEX"},
      {long_dir + "B.TXT", long_dir.substr(0, 67), "B", ".TXT"},
      // The path is cut to 79 first: the backslash at 79 ends the directory
      // and the name beyond it belongs to no part.
      {std::string(78, 'A') + "\\NAME.TXT", std::string(67, 'A'), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.path));
    Path path(c.path);
    EXPECT_EQ(DirPart(path).str(), c.dir);
    EXPECT_EQ(NamePart(path).str(), c.name);
    EXPECT_EQ(ExtPart(path).str(), c.ext);
  }
}

// C: is current with \WORK\TXT as its current directory.
void Populate(SimMachine& m) {
  m.AddDirectory("C:\\WORK");
  m.AddDirectory("C:\\WORK\\TXT");
  m.AddDirectory("C:\\TXT");
  m.AddFile("C:\\TXT\\READ.ME", "read me\r\n");
  m.AddFile("C:\\TXT\\EMPTY.TXT", "");
  m.AddFile("C:\\TXT\\SECRET.SYS", "s",
            platform::kAttrHidden | platform::kAttrSystem);
  m.AddFile("C:\\TXT\\LOCKED.TXT", "r", platform::kAttrReadOnly);
  m.AddDrive('X');
  m.SetCurrentDrive('C');
  m.SetCurrentDirectory('C', "\\WORK\\TXT");
}

// Runs body as the program; the run must end normally with nothing
// pending.
template <typename F>
auto RunOn(SimMachine& m, F body) {
  // The result type must be default constructible, as the run may end before the body returns.
  // pending starts at -1 for the same reason: a body cut short fails the check below.
  decltype(body()) result{};
  int pending = -1;
  int code = platform::RunGuarded(m, [&] {
    result = body();
    // Read inside the run, straight after the body, so that an I/O error the body left behind
    // shows up here.
    pending = platform::PendingIoResult();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pending, 0);
  return result;
}

class FileNamesTest : public testing::Test {
 protected:
  void SetUp() override { Populate(m_); }
  template <typename F>
  auto Run(F body) {
    return RunOn(m_, body);
  }

  SimMachine m_;
};

TEST_F(FileNamesTest, ExpandPathGivesTheFullUpperCaseForm) {
  struct Case {
    std::string path, full;
  };
  // A trailing backslash is kept but not added to a named directory, so c:. has none; C: alone
  // does give the current directory with one. Going up from the root stays at the root. UpperChar
  // would turn \x84 into \x8E, while here it stays.
  const Case cases[] = {
      {"a.txt", "C:\\WORK\\TXT\\A.TXT"},
      {"..\\b", "C:\\WORK\\B"},
      {"d:\\x\\.\\y", "D:\\X\\Y"},
      {"\\", "C:\\"},
      {"c:\\..", "C:\\"},
      {"c:\\..\\..\\txt", "C:\\TXT"},
      {"C:\\TXT\\", "C:\\TXT\\"},
      {"C:", "C:\\WORK\\TXT\\"},
      {"c:.", "C:\\WORK\\TXT"},
      {"c:\\work\\.\\txt\\..\\", "C:\\WORK\\"},
      {"..\\..\\..", "C:\\"},
      {"x:a\\b", "X:\\A\\B"},
      // A drive that DOS does not know is taken from its root.
      {"q:a", "Q:\\A"},
      // Only ASCII letters change.
      {"\x84.txt", "C:\\WORK\\TXT\\\x84.TXT"},
      {"...", "C:\\WORK\\TXT\\..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.path));
    EXPECT_EQ(Run([&] { return ExpandPath(Path(c.path)).str(); }), c.full);
  }
}

TEST_F(FileNamesTest, NormalizePathEndsADirectoryWithABackslash) {
  struct Case {
    std::string text, path;
  };
  // An existing directory gains a backslash, so c:\txt gets one and nothere does not; slashes
  // become backslashes and wildcards stay. The padded text has 70 + 14 = 84 characters, so the
  // blanks must go before anything is cut to 79.
  const Case cases[] = {
      {"", ""},
      {"    ", ""},
      {"c:/txt/a.txt", "C:\\TXT\\A.TXT"},
      {"c:\\txt", "C:\\TXT\\"},
      {"c:/txt/", "C:\\TXT\\"},
      {"  ..  ", "C:\\WORK\\"},
      {"C:\\TXT\\READ.ME", "C:\\TXT\\READ.ME"},
      {"nothere", "C:\\WORK\\TXT\\NOTHERE"},
      {"*.txt", "C:\\WORK\\TXT\\*.TXT"},
      {"c:\\t*", "C:\\T*"},
      {"x:", "X:\\"},
      {"c:", "C:\\WORK\\TXT\\"},
      {".", "C:\\WORK\\TXT\\"},
      {"\\", "C:\\"},
      // Blanks never push a name out of the path.
      {std::string(70, ' ') + "c:\\txt\\read.me", "C:\\TXT\\READ.ME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.text));
    bool cut = true;
    EXPECT_EQ(Run([&] { return NormalizePath(Text(c.text), &cut).str(); }),
              c.path);
    EXPECT_FALSE(cut);
  }
}

TEST_F(FileNamesTest, NormalizePathReportsANameThatDoesNotFit) {
  // "C:" and nine components: 79 characters, a directory all the way.
  std::string dir79 = "C:";
  // Each level adds 9 characters: 2 + 8 * 9 = 74, then \ABC makes 78 and \ABCD makes 79.
  for (int i = 0; i < 8; ++i) {
    dir79 += "\\DIR" + std::string(5, static_cast<char>('A' + i));
    m_.AddDirectory(dir79);
  }
  std::string dir78 = dir79 + "\\ABC";
  dir79 += "\\ABCD";
  m_.AddDirectory(dir79);
  m_.AddDirectory(dir78);
  ASSERT_EQ(dir79.size(), 79u);

  struct Case {
    std::string text;
    bool cut;
    std::string path;  // checked when not cut
  };
  const Case cases[] = {
      {dir78, false, dir78 + "\\"},
      {dir79, true, ""},
      {dir79 + "\\", true, ""},  // too long as typed
      {"C:\\" + std::string(77, 'A'), true, ""},
      // Fits as typed, but not below the current directory.
      {std::string(70, 'B'), true, ""},
      {std::string(67, 'B'), false, "C:\\WORK\\TXT\\" + std::string(67, 'B')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.text));
    // Set to the opposite of the expected value, so a call that leaves it alone fails.
    bool cut = !c.cut;
    std::string path =
        Run([&] { return NormalizePath(Text(c.text), &cut).str(); });
    EXPECT_EQ(cut, c.cut);
    if (!c.cut) {
      EXPECT_EQ(path, c.path);
    }
    EXPECT_LE(path.size(), 79u);
  }
}

TEST_F(FileNamesTest, IsDirectoryOfDrivesDirectoriesAndFiles) {
  struct Case {
    std::string path;
    bool dir;
  };
  // A pattern is no directory even where it would match one: C:\T?T fits C:\TXT and is still
  // refused. A drive known to DOS counts as a directory with or without the backslash.
  const Case cases[] = {
      {"C:\\", true},
      {"C:", true},
      {"X:", true},
      {"Q:", false},
      {"Q:\\", false},
      {"C:\\TXT", true},
      {"C:\\TXT\\", true},
      {"C:\\WORK\\TXT", true},
      {"C:\\*.*", false},
      {"C:\\T?T", false},
      {"C:\\TXT\\READ.ME", false},
      {"C:\\NOPE", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.path));
    EXPECT_EQ(Run([&] { return IsDirectory(Path(c.path)); }), c.dir);
  }
}

TEST_F(FileNamesTest, FileExistsOnlyForFiles) {
  struct Case {
    std::string path;
    uint8_t mask;
    bool exists;
  };
  // C:\T* matches the directory TXT and no file, so the answer is false. The device name NUL
  // counts as existing although no such file was added.
  const Case cases[] = {
      // Only directories match.
      {"C:\\WORK\\*.*", kAnyAttribute, false},
      {"C:\\T*", kAnyAttribute, false},
      {"C:\\TXT\\*.ME", 0x27, true},
      {"C:\\TXT\\*.XYZ", kAnyAttribute, false},
      // Without wildcards the mask plays no part.
      {"C:\\TXT\\SECRET.SYS", 0x00, true},
      {"C:\\TXT\\SECRET.SYS", 0x27, true},
      {"C:\\TXT\\LOCKED.TXT", 0x00, true},
      {"C:\\TXT\\EMPTY.TXT", 0x27, true},
      {"C:\\TXT", kAnyAttribute, false},
      {"C:\\TXT\\NOPE.TXT", kAnyAttribute, false},
      {"Q:\\A.TXT", kAnyAttribute, false},
      {"C:\\TXT\\NUL", 0x27, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.path));
    EXPECT_EQ(Run([&] { return FileExists(Path(c.path), c.mask); }), c.exists);
  }
  EXPECT_EQ(m_.OpenHandles(), 0);
}

TEST_F(FileNamesTest, TheReadOnlyOpensLeaveTheDefaultAccessMode) {
  int mode = Run([&] {
    // The last call finds no file, so the access mode must be back at its default after a failed
    // open too.
    FileExists("C:\\TXT\\READ.ME", 0x27);
    FileSizeOf("C:\\TXT\\READ.ME");
    FileSizeOf("C:\\TXT\\NOPE");
    return static_cast<int>(CurrentRun().file_mode);
  });
  EXPECT_EQ(mode, 2);
}

TEST_F(FileNamesTest, UniqueTempNameIsFreeInTheGivenDirectory) {
  using platform::ClockReading;
  struct Case {
    ClockReading clock;
    std::string existing;  // a file made first, unless empty
    std::string dir;
    std::string name;
  };
  // The number is the clock reading run together: 13, 45, 30, 25 gives 13453025, and 0, 0, 0, 5
  // gives 5 without leading zeros. A taken number moves on by one. The result carries no
  // directory, and an empty dir means the current one, as C: does here.
  const Case cases[] = {
      {{0, 0, 0, 5}, "", "C:\\TXT\\", "5.$$$"},
      {{13, 45, 30, 25}, "", "C:\\TXT\\", "13453025.$$$"},
      {{23, 59, 59, 99}, "", "", "23595999.$$$"},
      {{0, 0, 0, 5}, "C:\\TXT\\5.$$$", "C:\\TXT\\", "6.$$$"},
      // The current directory is not the one asked about.
      {{0, 0, 0, 5}, "C:\\WORK\\TXT\\5.$$$", "C:\\TXT\\", "5.$$$"},
      {{0, 0, 0, 5}, "C:\\WORK\\TXT\\5.$$$", "", "6.$$$"},
      {{0, 0, 0, 5}, "C:\\WORK\\TXT\\5.$$$", "C:", "6.$$$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing + " in " + Quoted(c.dir));
    // A machine of its own for each row, since a file left from one row could shift the number of
    // the next.
    SimMachine m;
    Populate(m);
    if (!c.existing.empty()) m.AddFile(c.existing, "x");
    m.SetClock(c.clock);
    EXPECT_EQ(RunOn(m, [&] { return UniqueTempName(Path(c.dir)).str(); }),
              c.name);
  }
}

TEST_F(FileNamesTest, UniqueTempNameGoesOnPastEveryTakenNumber) {
  // 99 is taken and so is 100, hidden or not, which makes 101 the first free number.
  m_.AddFile("C:\\TXT\\99.$$$", "");
  m_.AddFile("C:\\TXT\\100.$$$", "", platform::kAttrHidden);
  m_.AddDirectory("C:\\TXT\\101.$$$");  // a directory does not block a name
  m_.SetClock({0, 0, 0, 99});
  EXPECT_EQ(Run([&] { return UniqueTempName("C:\\TXT\\").str(); }), "101.$$$");
}

TEST(IsTempFileNameTest, OnlyTheProgramsOwnForms) {
  struct Case {
    const char* name;
    bool temp;
  };
  // The part before .$$$ must be digits. In this table one, eight and ten digits pass, while nine
  // and eleven do not.
  const Case cases[] = {
      {"5.$$$", true},           {"13453025.$$$", true},
      {"23595999.$$$", true},    {"1000012345.$$$", true},
      {"123456789.$$$", false},  {"12345678901.$$$", false},
      {".$$$", false},           {"1234567A.$$$", false},
      {"12345678.$$", false},    {"12345678.TXT", false},
      {"NOTES.$$$", false},      {"100001~1.$$$", false},
      {"-1.$$$", false},         {"12 4.$$$", false},
      {"12345678.$$$.TXT", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTempFileName(c.name), c.temp);
  }
}

TEST_F(FileNamesTest, EveryTempNameMadeIsATempFileName) {
  // The first and the last time of a day, and a number moved on past them.
  for (platform::ClockReading clock :
       {platform::ClockReading{0, 0, 0, 0}, {23, 59, 59, 99}}) {
    SimMachine m;
    Populate(m);
    m.SetClock(clock);
    std::string first =
        RunOn(m, [&] { return UniqueTempName(Path("C:\\TXT\\")).str(); });
    std::string next = RunOn(m, [&] {
      return NextTempName(Path("C:\\TXT\\"), Path(first)).str();
    });
    EXPECT_TRUE(IsTempFileName(first)) << first;
    EXPECT_TRUE(IsTempFileName(next)) << next;
  }
}

TEST_F(FileNamesTest, FileSizeOfGivesTheSizeOrZero) {
  struct Case {
    std::string path;
    int64_t size;
  };
  // 0 stands for an empty file, a missing one, a directory and an unknown drive alike, so the size
  // cannot tell whether a file exists.
  const Case cases[] = {
      {"C:\\TXT\\READ.ME", 9},  {"C:\\TXT\\EMPTY.TXT", 0},
      {"C:\\TXT\\NOPE.TXT", 0}, {"C:\\TXT", 0},
      {"Q:\\A.TXT", 0},         {"C:\\TXT\\SECRET.SYS", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Quoted(c.path));
    EXPECT_EQ(Run([&] { return FileSizeOf(Path(c.path)); }), c.size);
  }
  EXPECT_EQ(m_.OpenHandles(), 0);
}

// A file of 3 GiB, without its contents.
class BigFileMachine : public SimMachine {
 public:
  platform::DosError FileSize(platform::Handle handle, int64_t& size) override {
    platform::DosError e = SimMachine::FileSize(handle, size);
    // A size of 1 is the signal to report 3 * 2^30 = 3221225472 bytes, above the signed 32-bit
    // limit of 2147483647. Shifting a 32-bit 3 left by 30 would overflow, hence the int64_t.
    if (e == platform::kOk && size == 1) size = int64_t{3} << 30;
    return e;
  }
};

TEST(FileSizeOfTest, SizesOf2GiBAndMoreAreWhole) {
  BigFileMachine m;
  m.AddFile("C:\\BIG.DAT", "x");
  int64_t size = 0;
  EXPECT_EQ(platform::RunGuarded(m, [&] { size = FileSizeOf("C:\\BIG.DAT"); }),
            0);
  EXPECT_EQ(size, int64_t{3} << 30);
}

// A file that cannot be opened gives size 0, but an error from closing an opened one is not
// swallowed: the program ends with that error as its exit code.
TEST(FileSizeOfTest, AFailingCloseOfTheOpenFileEndsTheProgram) {
  SimMachine m;
  m.SetStdout(platform::sim::HandleKind::kFile);
  m.AddFile("C:\\A.TXT", "abc");
  m.FailCloseOf("C:\\A.TXT", platform::kDeviceFault);
  bool returned = false;
  int code = platform::RunGuarded(m, [&] {
    FileSizeOf("C:\\A.TXT");
    returned = true;
  });
  EXPECT_FALSE(returned);
  EXPECT_EQ(code, platform::kDeviceFault);
  // rfind with start 0 is a prefix test; what follows "at" is not compared.
  EXPECT_EQ(m.StdoutBytes().rfind("Runtime error 160 at ", 0), 0u)
      << m.StdoutBytes();
}

TEST_F(FileNamesTest, DeleteQuietlyDeletesWhatDosAllowsAndIsSilent) {
  m_.SetStdout(platform::sim::HandleKind::kFile);
  int code = platform::RunGuarded(m_, [&] {
    // The first four calls delete nothing: no such file, no such drive, a read-only file and a
    // directory. Their errors must neither print nor end the program, so that the fifth call still
    // runs.
    DeleteQuietly("C:\\TXT\\NOPE.TXT");
    DeleteQuietly("Q:\\NOPE.TXT");
    DeleteQuietly("C:\\TXT\\LOCKED.TXT");
    DeleteQuietly("C:\\TXT");
    DeleteQuietly("C:\\TXT\\READ.ME");
    // Nothing is left pending for the next operation to trip over.
    platform::Write(CurrentRun().output, "next");
    platform::CheckIo();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(m_.StdoutBytes(), "next");
  EXPECT_FALSE(m_.Exists("C:\\TXT\\READ.ME"));
  EXPECT_TRUE(m_.Exists("C:\\TXT\\LOCKED.TXT"));
  EXPECT_TRUE(m_.Exists("C:\\TXT"));
  EXPECT_TRUE(m_.Exists("C:\\TXT\\EMPTY.TXT"));
}

}  // namespace
}  // namespace zarnel::support
