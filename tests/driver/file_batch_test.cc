/*
 * Runs the whole program on a simulated DOS machine and checks what a batch leaves behind: file
 * contents, stamps, directory listings, open handles and the screen log. BatchTest prepares the
 * directories, and its Run sets a command tail and starts the program; files and log carry over
 * from one Run to the next within a test. The last two tests use a machine that counts the files
 * handed over for conversion ahead of their turn, and one of them compares a run of four workers
 * with a run of one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/program.h"
#include "platform/ahead.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::driver {
namespace {

using platform::sim::SimMachine;

// Set on input files so that a test can tell whether the stamp was carried over to the result.
constexpr uint32_t kOldStamp = 0x4A215C1E;

// The whole program on a machine with C:\TXT as the current directory.
class BatchTest : public ::testing::Test {
 protected:
  BatchTest() {
    m.AddDirectory("C:\\TXT");
    m.AddDirectory("C:\\OUT");
    m.SetCurrentDirectory('C', "\\TXT");
  }
  // The machine is kept between calls, so a second run meets the files the first one left, and
  // Count adds up over both.
  int Run(const std::string& tail) {
    m.SetCommandTail(tail);
    return app::RunProgram(m);
  }
  // Searches the raw log with its carriage returns, backspaces and bells, so text that was later
  // overwritten on the screen is still found.
  bool Shows(const std::string& text) const {
    return m.ScreenLog().find(text) != std::string::npos;
  }
  int Count(const std::string& text) const {
    int n = 0;
    // Each search starts one character after the last match, so overlapping matches would count
    // too.
    for (size_t at = m.ScreenLog().find(text); at != std::string::npos;
         at = m.ScreenLog().find(text, at + 1)) {
      ++n;
    }
    return n;
  }
  SimMachine m;
};

TEST_F(BatchTest, OneFileInPlaceKeepsItsStamp) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\nb\r\n", platform::kAttrArchive, kOldStamp);
  EXPECT_EQ(Run(" a.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\nb\n");
  EXPECT_EQ(m.Stamp("C:\\TXT\\A.TXT"), kOldStamp);
  // The temporary file of the conversion must be gone, with the result under the old name.
  EXPECT_EQ(m.List("C:\\TXT"), std::vector<std::string>{"A.TXT"});
  // The name is padded to twelve characters: A.TXT has five, so seven blanks follow. The byte
  // count is that of the input, six, not of the four written.
  EXPECT_TRUE(
      Shows("\r\nC:\\TXT\\A.TXT       \r\n\r6 bytes converted 0.0 "
            "seconds\r\n"));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST_F(BatchTest, WildcardInPlaceInDirectoryOrder) {
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\C.DOC", "c\r\n");
  EXPECT_EQ(Run(" *.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\C.DOC"), "c\r\n");
  // B.TXT was added first and is listed first: the batch keeps the order of the directory and does
  // not sort.
  EXPECT_LT(m.ScreenLog().find("B.TXT"), m.ScreenLog().find("A.TXT"));
}

TEST_F(BatchTest, DirectoryAsInputTakesItsFilesOnly) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\HID.TXT", "h\r\n", platform::kAttrHidden);
  m.AddFile("C:\\TXT\\SYS.TXT", "s\r\n", platform::kAttrSystem);
  m.AddDirectory("C:\\TXT\\SUB");
  m.AddFile("C:\\TXT\\SUB\\D.TXT", "d\r\n");
  EXPECT_EQ(Run(" \\txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\HID.TXT"), "h\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SYS.TXT"), "s\n");
  // The search does not go down into subdirectories, so this file keeps its CR.
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\D.TXT"), "d\r\n");
  // Temporary files made during the run are not converted in it.
  EXPECT_EQ(Count("bytes converted"), 3);
}

TEST_F(BatchTest, IntoADirectoryAsksBeforeOverwriting) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n", platform::kAttrArchive, kOldStamp);
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  m.AddFile("C:\\TXT\\RO.TXT", "r\r\n", platform::kAttrReadOnly);
  m.AddFile("C:\\OUT\\A.TXT", "keep");
  m.AddFile("C:\\OUT\\B.TXT", "old");
  // For A.TXT, Enter without an answer rings the bell, then n and Enter decline. For B.TXT, x
  // rings the bell, then j and Enter accept. RO.TXT has no counterpart in C:\OUT and uses up no
  // keys.
  m.TypeKeys(
      "\rn\r"
      "xj\r");
  EXPECT_EQ(Run(" *.txt c:\\out /lf"), 0);
  EXPECT_EQ(m.Contents("C:\\OUT\\A.TXT"), "keep");
  // The option is /lf here, so the LF goes and the CR stays.
  EXPECT_EQ(m.Contents("C:\\OUT\\B.TXT"), "b\r");
  EXPECT_EQ(m.Contents("C:\\OUT\\RO.TXT"), "r\r");
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\n");
  EXPECT_TRUE(
      Shows("C:\\OUT\\A.TXT already exists, overwrite ? \aNo ? "
            "\b\b\b\b\bNo  \b\b\r"));
  EXPECT_TRUE(
      Shows("C:\\OUT\\B.TXT already exists, overwrite ? \aYes ?"
            "\b\b\b\b\bYes  \b\b\r"));
  EXPECT_TRUE(Shows("C:\\TXT\\RO.TXT       --> C:\\OUT\\RO.TXT\r\n"));
  // The question's line is cleared: the listing line stands alone there.
  for (const std::string& line : m.ScreenLines()) {
    EXPECT_EQ(line.find("overwrite"), std::string::npos) << line;
  }
}

TEST_F(BatchTest, EmptyExistingOutputIsOverwrittenWithoutQuestion) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n", platform::kAttrArchive, kOldStamp);
  m.AddFile("C:\\OUT\\A.TXT", "");
  EXPECT_EQ(Run(" a.txt \\out\\a.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\OUT\\A.TXT"), "a\n");
  EXPECT_EQ(m.Stamp("C:\\OUT\\A.TXT"), kOldStamp);
  EXPECT_FALSE(Shows("overwrite"));
}

TEST_F(BatchTest, SingleMatchIntoAFile) {
  m.AddFile("C:\\TXT\\LONGNAME.TXT", "x\r\n", platform::kAttrArchive,
            kOldStamp);
  // A wildcard with a file as output is accepted because just one name matches; with two matches
  // the run is refused, see SeveralIntoAFile.
  EXPECT_EQ(Run(" long*.* new.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\NEW.TXT"), "x\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\LONGNAME.TXT"), "x\r\n");
  EXPECT_EQ(m.Stamp("C:\\TXT\\NEW.TXT"), kOldStamp);
  // Twelve characters: no blanks before the arrow.
  EXPECT_TRUE(Shows("C:\\TXT\\LONGNAME.TXT --> C:\\TXT\\NEW.TXT\r\n"));
}

TEST_F(BatchTest, SameFileTwiceIsInPlace) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\OUT\\X.TXT", "x\r\n");
  // The second name is the first one spelled in full, so the two have to be compared after
  // expansion and not as typed.
  EXPECT_EQ(Run(" a.txt C:\\TXT\\A.TXT /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  // A directory as output gets the input's own name added, which leads back to C:\OUT\X.TXT.
  EXPECT_EQ(Run(" \\out\\x.txt \\out /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\OUT\\X.TXT"), "x\n");
  EXPECT_FALSE(Shows("overwrite"));
  // The arrow belongs to conversions into another file; its absence shows that both runs were
  // listed as in place.
  EXPECT_FALSE(Shows("-->"));
}

struct ErrorCase {
  const char* name;
  const char* tail;
  const char* line;
};

class BatchErrorTest : public BatchTest,
                       public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(BatchErrorTest, EndsWithOneAndConvertsNothing) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  // With A.TXT this makes two matches for *.txt, which the SeveralIntoAFile case needs.
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  EXPECT_EQ(Run(GetParam().tail), 1);
  EXPECT_TRUE(Shows(GetParam().line)) << m.ScreenText();
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BatchErrorTest,
    ::testing::Values(
        ErrorCase{"NoNames", " /cr",
                  "\r\nNo filename(s) supplied\a\r\nTry using with no "
                  "arguments for help\r\n"},
        ErrorCase{"NotFound", " nothere.txt /cr",
                  "file C:\\TXT\\NOTHERE.TXT not found!\a\r\n"},
        ErrorCase{"SeveralIntoAFile", " *.txt one.txt /cr",
                  "Output has to be a directory if using wildcards on "
                  "input\a\r\n"},
        // Too long for a path: refused, never cut into a shorter one.
        ErrorCase{
            "InputTooLong",
            " \\out\\aaaaaaaa\\bbbbbbbb\\cccccccc\\dddddddd\\eeeeeeee\\ffff"
            "ffff\\gggggggg\\A.TXT /cr",
            "path "
            "\\OUT\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF"
            "\\GGGGGGGG\\A.TXT too long!\a\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BatchTest, OutputTooLongIsPathNotFound) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  // The name that ends with 1 and a message when it is the input ends with 3 when it is the
  // output.
  EXPECT_EQ(Run(" a.txt \\out\\aaaaaaaa\\bbbbbbbb\\cccccccc\\dddddddd\\eeeeeeee"
                "\\ffffffff\\gggggggg\\A.TXT /cr"),
            3);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\n");
}

// A path of 75 characters fits, but its directory part does not: cut to
// 67 it would name GGGGGGA.TXT one directory up, which exists.
TEST_F(BatchTest, DirectoryPartTooLongNeverNamesAnotherFile) {
  const std::string up =
      "C:\\OUT\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF";
  std::string dir = "C:\\OUT";
  for (const char* d : {"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD",
                        "EEEEEEEE", "FFFFFFFF", "GGGGGGGG"}) {
    dir += '\\';
    dir += d;
    // The machine gets each level in turn, parents before children.
    m.AddDirectory(dir);
  }
  // With its closing backslash the directory part has 70 characters. Its first 67 end in six Gs,
  // and A.TXT put after them gives exactly this name.
  m.AddFile(up + "\\GGGGGGA.TXT", "other\r\n");
  m.AddFile(up + "\\GGGGGGGG\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  EXPECT_EQ(Run(" " + up + "\\gggggggg\\a.txt /cr"), 1);
  EXPECT_TRUE(Shows("path " + up + "\\GGGGGGGG\\A.TXT too long!\a\r\n"))
      << m.ScreenText();
  // Now the long name is the output, which ends with another code; the three files must be
  // untouched after both runs.
  EXPECT_EQ(Run(" a.txt " + up + "\\gggggggg\\a.txt /cr"), 3);
  EXPECT_EQ(m.Contents(up + "\\GGGGGGA.TXT"), "other\r\n");
  EXPECT_EQ(m.Contents(up + "\\GGGGGGGG\\A.TXT"), "a\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\n");
}

TEST_F(BatchTest, ReadOnlyInputInPlaceIsRefusedBeforeItsNewFile) {
  m.AddFile("C:\\TXT\\RO.TXT", "r\r\n", platform::kAttrReadOnly);
  // The digits of a temporary name come from the clock: 1, 2, 3, 4 gives 1020304, each field after
  // the first in two digits.
  m.SetClock({1, 2, 3, 4});
  EXPECT_EQ(Run(" ro.txt /cr"), 5);
  EXPECT_EQ(m.Contents("C:\\TXT\\RO.TXT"), "r\r\n");
  // A leftover under this name would mean that the new file was begun before the read-only
  // attribute was noticed.
  EXPECT_FALSE(m.Exists("C:\\TXT\\1020304.$$$"));
}

TEST_F(BatchTest, TemporaryNameSkipsExistingFiles) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\5.$$$", "mine");
  // This clock gives 5 without leading zeros, a name already taken, so the next one, 6.$$$, is
  // used and must be gone after the run.
  m.SetClock({0, 0, 0, 5});
  EXPECT_EQ(Run(" a.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\5.$$$"), "mine");
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_FALSE(m.Exists("C:\\TXT\\6.$$$"));
}

TEST_F(BatchTest, DiskFullDuringInPlaceKeepsTheOriginal) {
  // The text has no CR to remove, so the output needs all 100000 bytes and meets the limit
  // halfway. The original may be replaced only after the new file is complete.
  m.AddFile("C:\\TXT\\A.TXT", std::string(100000, 'z'));
  m.SetDiskFullAfter('C', 50000);
  EXPECT_EQ(Run(" a.txt /cr"), 101);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), std::string(100000, 'z'));
}

TEST_F(BatchTest, ABatchSkipsBinaryFilesAndGoesOn) {
  // The NUL lies beyond the first 128 bytes: the test sees the whole first
  // block the conversion reads.
  const std::string binary = std::string(300, '\r') + std::string(1, '\0');
  // A byte order mark, then a, CR and LF in two bytes each. The length is given because the text
  // contains NULs, at which a plain literal would end.
  const std::string utf16(
      "\xff\xfe"
      "a\0\r\0\n\0",
      8);
  m.AddFile("C:\\TXT\\A.BIN", binary);
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  m.AddFile("C:\\TXT\\U.TXT", utf16);
  // The second run meets files already converted and must leave the same contents, so a conversion
  // done twice changes nothing more.
  for (const char* tail : {" \\txt /cr", " *.* /cr"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Run(tail), 0);
    EXPECT_EQ(m.Contents("C:\\TXT\\A.BIN"), binary);
    // The CR goes with both of its bytes, which leaves six of the eight; the mark is what keeps
    // this file from being skipped as binary.
    EXPECT_EQ(m.Contents("C:\\TXT\\U.TXT"), std::string("\xff\xfe"
                                                        "a\0\n\0",
                                                        6));
    EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\n");
    EXPECT_EQ(m.OpenHandles(), 0);
  }
  EXPECT_EQ(Count("\r\nfile C:\\TXT\\A.BIN is binary, skipped\r\n"), 2);
}

TEST_F(BatchTest, ABinaryFileIsSkippedBeforeTheOverwriteQuestion) {
  m.AddFile("C:\\TXT\\A.BIN", std::string("\0\r", 2));
  m.AddFile("C:\\OUT\\A.BIN", "keep");
  EXPECT_EQ(Run(" *.bin \\out /cr"), 0);
  // No keys were typed, so the run could not have answered a question; the input is examined
  // before the output's existence matters.
  EXPECT_FALSE(Shows("overwrite"));
  EXPECT_TRUE(Shows("file C:\\TXT\\A.BIN is binary, skipped\r\n"));
  EXPECT_EQ(m.Contents("C:\\OUT\\A.BIN"), "keep");
}

TEST_F(BatchTest, ABinaryFileNamedAloneInPlaceIsSkipped) {
  // UTF-16 without its byte order mark has NULs as well: stripping single
  // bytes out of it would break every code unit after the first.
  const std::string utf16("a\0\r\0\n\0", 6);
  m.AddFile("C:\\TXT\\A.BIN", std::string("\0\r\n", 3), platform::kAttrArchive,
            kOldStamp);
  m.AddFile("C:\\TXT\\U.TXT", utf16);
  // Naming the same file as input and output counts as in place too, so both forms must skip it
  // and keep its stamp.
  for (const char* tail : {" a.bin /cr", " a.bin \\txt\\a.bin /cr"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Run(tail), 0);
    EXPECT_EQ(m.Contents("C:\\TXT\\A.BIN"), std::string("\0\r\n", 3));
    EXPECT_EQ(m.Stamp("C:\\TXT\\A.BIN"), kOldStamp);
  }
  EXPECT_EQ(Count("\r\nfile C:\\TXT\\A.BIN is binary, skipped\r\n"), 2);
  EXPECT_EQ(Run(" u.txt /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\U.TXT"), utf16);
  EXPECT_TRUE(Shows("file C:\\TXT\\U.TXT is binary, skipped\r\n"));
  // Covers all three runs, since the log was never cleared.
  EXPECT_FALSE(Shows("converted"));
  EXPECT_EQ(m.List("C:\\TXT"), (std::vector<std::string>{"A.BIN", "U.TXT"}));
  EXPECT_EQ(m.OpenHandles(), 0);
}

TEST_F(BatchTest, ABinaryFileNamedAloneIntoAnotherFileIsConverted) {
  // The user named both ends: the output is what was asked for.
  m.AddFile("C:\\TXT\\A.BIN", std::string("\0\r\n", 3));
  // A directory as output counts as another file too, here C:\OUT\A.BIN.
  for (const char* tail : {" a.bin b.bin /cr", " a.bin \\out /cr"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Run(tail), 0);
  }
  EXPECT_EQ(m.Contents("C:\\TXT\\A.BIN"), std::string("\0\r\n", 3));
  // Only the CR is taken out; the NUL stays, and the input keeps its three bytes.
  EXPECT_EQ(m.Contents("C:\\TXT\\B.BIN"), std::string("\0\n", 2));
  EXPECT_EQ(m.Contents("C:\\OUT\\A.BIN"), std::string("\0\n", 2));
  EXPECT_FALSE(Shows("binary"));
}

TEST_F(BatchTest, ABatchLeavesTheProgramsTemporaryFilesOut) {
  // What a killed run left: the time-of-day names of temporary files.
  m.AddFile("C:\\TXT\\13453025.$$$", "t\r\n");
  m.AddFile("C:\\TXT\\5.$$$", "t\r\n");
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  // The extension alone does not make a temporary file: this name is not made of digits, so it is
  // converted like a text.
  m.AddFile("C:\\TXT\\NOTES.$$$", "n\r\n");
  // By the third run NOTES.$$$ has lost its CR already, and its copy in C:\OUT is the only file
  // that run writes.
  for (const char* tail : {" \\txt /cr", " *.* /cr", " *.$$$ \\out /cr"}) {
    SCOPED_TRACE(tail);
    EXPECT_EQ(Run(tail), 0);
    EXPECT_EQ(m.Contents("C:\\TXT\\13453025.$$$"), "t\r\n");
    EXPECT_EQ(m.Contents("C:\\TXT\\5.$$$"), "t\r\n");
    EXPECT_FALSE(m.Exists("C:\\OUT\\5.$$$"));
  }
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\NOTES.$$$"), "n\n");
  EXPECT_EQ(m.Contents("C:\\OUT\\NOTES.$$$"), "n\n");
  // Once per run, each time for the two names made of digits.
  EXPECT_EQ(Count("\r\n2 temporary file(s) in C:\\TXT\\ skipped\r\n"), 3);
  EXPECT_EQ(m.OpenHandles(), 0);
  // Only temporary files match: nothing to convert, and no failure.
  EXPECT_EQ(Run(" 1*.$$$ /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\13453025.$$$"), "t\r\n");
  EXPECT_TRUE(Shows("\r\n1 temporary file(s) in C:\\TXT\\ skipped\r\n"));
}

TEST_F(BatchTest, ATemporaryFileNamedExactlyIsConverted) {
  m.AddFile("C:\\TXT\\13453025.$$$", "t\r\n");
  // A name without wildcards is taken at its word: the rule about temporary names applies to files
  // a batch finds by itself.
  EXPECT_EQ(Run(" 13453025.$$$ /cr"), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\13453025.$$$"), "t\n");
  EXPECT_FALSE(Shows("temporary"));
}

// The machine as it is, and how many files the batch handed it to do
// ahead of their turn.
class AheadCountingMachine : public SimMachine {
 public:
  std::unique_ptr<platform::AheadConversions> ConvertAhead(
      const platform::PureConversion& pure, int jobs) override {
    // Passes each call on to the real object and only counts the queued files, so the conversions
    // themselves are unchanged.
    struct Counting : platform::AheadConversions {
      std::unique_ptr<platform::AheadConversions> inner;
      // Points into the machine that made this object, which therefore has to outlive it.
      int* queued;
      size_t Window() const override { return inner->Window(); }
      void Queue(std::string_view path, bool alone) override {
        ++*queued;
        inner->Queue(path, alone);
      }
      platform::AheadOutcome Next() override { return inner->Next(); }
    };
    auto counting = std::make_unique<Counting>();
    // The base class is named because an unqualified call would come back to this override without
    // end.
    counting->inner = SimMachine::ConvertAhead(pure, jobs);
    counting->queued = &queued;
    return counting;
  }
  int queued = 0;
};

// A wildcard's or a directory's files in place, several at once: handed
// to the machine ahead of their turn, with the lines, the files and the
// stop at a read-only file of one at a time. Into another directory the
// batch stays one at a time.
TEST(BatchJobsTest, InPlaceAheadShowsAndLeavesWhatOneAtATimeDoes) {
  struct Case {
    const char* tail;
    // Five are A.TXT, B.BIN, C.TXT, D.TXT and E.TXT. The pattern ?.* also matches 5.$$$, but as a
    // temporary file it is left out and never handed over.
    int handed;  // files handed ahead with --jobs=4
  } cases[] = {{" ?.* /cr", 5}, {" \\txt /cr", 5}, {" ?.* \\out /cr", 0}};
  auto run = [](const Case& c, int jobs, bool read_only,
                AheadCountingMachine& m) {
    m.AddDirectory("C:\\TXT");
    m.AddDirectory("C:\\OUT");
    m.SetCurrentDirectory('C', "\\TXT");
    m.AddFile("C:\\TXT\\A.TXT", std::string(3000, 'a') + "\r\n");
    m.AddFile("C:\\TXT\\B.BIN", std::string("b\0\r\n", 4));
    m.AddFile("C:\\TXT\\C.TXT",
              "\xff\xfe"
              "c\0\r\0\n\0");
    // The file that stops an in-place run when read-only. It comes before E.TXT, so one file is
    // left for which the stop matters.
    m.AddFile("C:\\TXT\\D.TXT", "\r",
              read_only ? platform::kAttrReadOnly : platform::kAttrArchive);
    m.AddFile("C:\\TXT\\5.$$$", "t\r\n");
    m.AddFile("C:\\TXT\\E.TXT", "e\r\n");
    m.SetCommandTail(c.tail);
    app::LongOptions o;
    o.workers = jobs;
    return app::RunProgram(m, o);
  };
  for (const Case& c : cases) {
    for (bool read_only : {false, true}) {
      SCOPED_TRACE(std::string(c.tail) + (read_only ? " read-only" : ""));
      AheadCountingMachine one, four;
      // The run with one worker is the yardstick: the other is compared with it in exit code, log,
      // listings and contents.
      int code = run(c, 1, read_only, one);
      EXPECT_EQ(run(c, 4, read_only, four), code);
      // Into another directory a read-only input is only read.
      EXPECT_EQ(code != 0, read_only && c.handed > 0);
      // With one worker nothing is done ahead, so the counter stays at zero.
      EXPECT_EQ(one.queued, 0);
      // The last file, after the read-only one, may never be handed over.
      EXPECT_GE(four.queued,
                read_only && c.handed > 0 ? c.handed - 1 : c.handed);
      EXPECT_LE(four.queued, c.handed);
      // The logs must agree in order as well, so results finished early still have to be shown in
      // their turn.
      EXPECT_EQ(four.ScreenLog(), one.ScreenLog());
      // 3000 letters with CR and LF make 3002 bytes of input.
      EXPECT_NE(one.ScreenLog().find("3002 bytes converted"),
                std::string::npos);
      EXPECT_NE(
          one.ScreenLog().find("1 temporary file(s) in C:\\TXT\\ skipped"),
          std::string::npos);
      for (const char* dir : {"C:\\TXT", "C:\\OUT"}) {
        // Equal listings come first: the loop goes over the names of one machine and would miss a
        // file that only the other has.
        EXPECT_EQ(four.List(dir), one.List(dir));
        for (const std::string& f : one.List(dir)) {
          std::string path = std::string(dir) + "\\" + f;
          EXPECT_EQ(four.Contents(path), one.Contents(path)) << path;
        }
      }
      if (c.handed > 0) {
        // In place, a read-only D.TXT ends the run before E.TXT, which must be unchanged even if
        // it was already handed over.
        EXPECT_EQ(four.Contents("C:\\TXT\\E.TXT"), read_only ? "e\r\n" : "e\n");
      }
    }
  }
}


// A text of several blocks, done ahead a block at a time: every byte of
// every block comes through, a CR LF across a block's end too.
TEST(BatchJobsTest, ATextOfManyBlocksIsConvertedAheadWhole) {
  AheadCountingMachine m;
  m.AddDirectory("C:\\TXT");
  m.SetCurrentDirectory('C', "\\TXT");
  std::string text, want;
  for (int i = 0; text.size() < 100000; ++i) {
    // Line lengths run from 0 to 96 and start over, so the line ends fall at shifting places
    // against the block borders.
    std::string line = std::string(size_t(i % 97), char('a' + i % 26));
    text += line + "\r\n";
    want += line + "\n";
  }
  // Inserted after want was built, which stays right because /cr removes a lone CR as well. At
  // index 32767 it is the last of the first 32768 bytes.
  text.insert(32767, "\r");  // the head block ends on a lone CR
  m.AddFile("C:\\TXT\\A.TXT", text);
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  m.SetCommandTail(" *.TXT /cr");
  app::LongOptions o;
  o.workers = 4;
  EXPECT_EQ(app::RunProgram(m, o), 0);
  // Both files are handed over once each, however many blocks the large one takes.
  EXPECT_EQ(m.queued, 2);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), want);
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\n");
}

}  // namespace
}  // namespace zarnel::driver
