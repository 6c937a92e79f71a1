/*
 * Runs the whole program on a simulated DOS machine and checks how a list of names, wildcards or
 * directories becomes conversions, check listings, messages and exit codes. A test puts files on
 * the machine, hands over the names with their options, then compares file contents, standard
 * output and the screen log. The machine outlives a run, so a second run in the same test starts
 * from the files the first one left. The last tests call the input list and the directory filter
 * directly, without a machine.
 */
#include "driver/name_list.h"

#include <gtest/gtest.h>

#include <string>

#include "app/program.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::driver {
namespace {

using platform::sim::HandleKind;
using platform::sim::SimMachine;

// The whole program in the Unix form, with C:\TXT the current directory.
class NameListTest : public ::testing::Test {
 protected:
  NameListTest() {
    m.AddDirectory("C:\\TXT");
    m.AddDirectory("C:\\TXT\\SUB");
    m.AddDirectory("C:\\TXT\\SUB\\LOW");
    m.SetCurrentDirectory('C', "\\TXT");
    // With standard output as a file, check listings are read from StdoutBytes, apart from the
    // messages in ScreenLog.
    m.SetStdout(HandleKind::kFile);
  }
  // Each name is a pair: the DOS name first, then the spelling that messages and listings show,
  // such as A.TXT with a.txt. The tail is set again for each run, so every run here converts with
  // /cr.
  int Run(std::vector<platform::ListedName> names, app::LongOptions o) {
    m.SetCommandTail(" /cr");
    m.SetListedNames(std::move(names));
    return app::RunProgram(m, o);
  }
  bool Shows(const std::string& text) const {
    return m.ScreenLog().find(text) != std::string::npos;
  }
  SimMachine m;
};

app::LongOptions InPlace(bool recursive = false) {
  app::LongOptions o;
  o.in_place = true;
  o.recursive = recursive;
  return o;
}

TEST_F(NameListTest, EveryNameIsAnInputAndEveryMatchIsFoundFirst) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  m.AddFile("C:\\TXT\\SUB\\C.TXT", "c\r\n");
  m.AddFile("C:\\TXT\\SUB\\LOW\\D.TXT", "d\r\n");
  m.AddFile("C:\\TXT\\SUB\\LOW\\E.DOC", "e\r\n");
  // Without recursion a wildcard stays in its own directory: D.TXT matches, while E.DOC beside it
  // and C.TXT one level up keep their CR LF.
  EXPECT_EQ(Run({{"A.TXT", "a.txt"}, {"SUB\\LOW\\*.TXT", "sub/low/*.txt"}},
                InPlace()),
            0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\D.TXT"), "d\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\E.DOC"), "e\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\C.TXT"), "c\r\n");
  EXPECT_EQ(m.StdoutBytes(), "");
  // A missing name is reported, the run goes on and ends with its code.
  EXPECT_EQ(Run({{"NONE.TXT", "none.txt"}, {"B.TXT", "b.txt"}}, InPlace()), 1);
  EXPECT_TRUE(Shows("file C:\\TXT\\NONE.TXT not found!"));
  EXPECT_TRUE(Shows("zarnel: 1 converted, 0 unchanged, 0 skipped, 1 failed"))
      << m.ScreenLog();
  EXPECT_EQ(m.Contents("C:\\TXT\\B.TXT"), "b\n");
}

TEST_F(NameListTest, RecursiveWalksEveryLevelWithTheWildcard) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\SUB\\C.TXT", "c\r\n");
  m.AddFile("C:\\TXT\\SUB\\LOW\\D.TXT", "d\r\n");
  m.AddFile("C:\\TXT\\SUB\\LOW\\E.DOC", "e\r\n");
  // The length 7 is needed because of the embedded NUL: built from the bare literal, the string
  // would end after 4 bytes and lose its CR LF.
  m.AddFile("C:\\TXT\\SUB\\LOW\\P.TXT", std::string("\x89PNG\0\r\n", 7));
  m.AddFile("C:\\TXT\\SUB\\12345678.$$$", "t\r\n");
  // A binary file that is skipped does not raise the exit code, and A.TXT lies above SUB, so the
  // walk never reaches it.
  EXPECT_EQ(Run({{"SUB\\*.TXT", "sub/*.txt"}}, InPlace(true)), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\C.TXT"), "c\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\D.TXT"), "d\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\E.DOC"), "e\r\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\P.TXT"),
            std::string("\x89PNG\0\r\n", 7));
  EXPECT_TRUE(Shows("file C:\\TXT\\SUB\\LOW\\P.TXT is binary, skipped"));
  // A directory: its files and those below; not the program's own.
  EXPECT_EQ(Run({{"SUB", "sub"}}, InPlace(true)), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\LOW\\E.DOC"), "e\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\SUB\\12345678.$$$"), "t\r\n");
  EXPECT_TRUE(Shows("1 temporary file(s) in C:\\TXT\\SUB\\ skipped"));
}

TEST_F(NameListTest, CheckListsOnStandardOutputAndWritesNothing) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\nb\r\n");
  m.AddFile("C:\\TXT\\B.TXT", "b\n");
  // Six bytes: the UTF-16 little-endian mark FF FE, then CR and LF as two bytes each. That is one
  // line end, hence the count of 1 below.
  m.AddFile("C:\\TXT\\SUB\\LOW\\D.TXT", std::string("\xff\xfe\r\0\n\0", 6));
  app::LongOptions o;
  o.check = true;
  o.recursive = true;
  // Code 1 says that something would change. B.TXT already ends its line with a bare LF, so it
  // gets no line in the listing.
  EXPECT_EQ(Run({{"C:\\TXT", "."}}, o), 1);
  EXPECT_EQ(m.StdoutBytes(), "./A.TXT: 2\n./SUB/LOW/D.TXT: 1\n");
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\r\nb\r\n");
  EXPECT_EQ(m.List("C:\\TXT"),
            (std::vector<std::string>{"SUB", "A.TXT", "B.TXT"}));
  // A second machine starts with empty standard output, so the empty listing and code 0 belong to
  // this run alone.
  SimMachine clean;
  clean.AddFile("C:\\B.TXT", "b\n");
  clean.SetStdout(HandleKind::kFile);
  clean.SetCommandTail(" /cr");
  clean.SetListedNames({{"C:\\B.TXT", "b.txt"}});
  EXPECT_EQ(app::RunProgram(clean, o), 0);
  EXPECT_EQ(clean.StdoutBytes(), "");
}

// A file that fails is named on the screen, never on standard output, and
// the files after it are still checked.
TEST_F(NameListTest, CheckReportsAFailureOnTheScreenAndGoesOn) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  m.AddFile("C:\\TXT\\B.TXT", "b\r\n");
  // The fault comes at the close of A.TXT. Code 2 for the failure wins over the 1 that B.TXT's
  // pending change would give, and A.TXT gets no count on standard output.
  m.FailCloseOf("C:\\TXT\\A.TXT", platform::kDeviceFault);
  app::LongOptions o;
  o.check = true;
  EXPECT_EQ(Run({{"C:\\TXT\\A.TXT", "a.txt"}, {"C:\\TXT\\B.TXT", "b.txt"}}, o),
            2);
  EXPECT_EQ(m.StdoutBytes(), "b.txt: 1\n");
  EXPECT_TRUE(Shows("zarnel: a.txt: run-time error 160, not checked"))
      << m.ScreenLog();
  EXPECT_FALSE(Shows("Runtime error ")) << m.ScreenLog();
}

TEST_F(NameListTest, QuietShowsNothingButQuestionsAndErrors) {
  m.AddFile("C:\\TXT\\A.TXT", "a\r\n");
  app::LongOptions o = InPlace();
  o.quiet = true;
  EXPECT_EQ(Run({{"A.TXT", "a.txt"}}, o), 0);
  EXPECT_EQ(m.Contents("C:\\TXT\\A.TXT"), "a\n");
  EXPECT_EQ(m.ScreenText(), "");
}

// Files done ahead of their turn (the DOS way here: each at its turn
// through the machine's own calls) show what one at a time shows, and a
// read-only file is reported while every later file is still converted.
TEST(NameListJobsTest, AheadShowsAndLeavesWhatOneAtATimeDoes) {
  // The caller owns the machine and inspects it after the run. in_place is not set: the recursive
  // walk replaces the files under their own names anyway.
  auto run = [](int jobs, bool read_only, SimMachine& m) {
    m.AddDirectory("C:\\TXT");
    m.AddDirectory("C:\\TXT\\SUB");
    m.SetCurrentDirectory('C', "\\TXT");
    m.SetStdout(HandleKind::kFile);
    m.AddFile("C:\\TXT\\A.TXT", std::string(3000, 'a') + "\r\n");
    m.AddFile("C:\\TXT\\B.BIN", std::string("b\0\r\n", 4));
    // The literal is split because c is a hex digit, and \xfec would be read as a single escape.
    m.AddFile("C:\\TXT\\C.TXT", "\xff\xfe" "c\0\r\0\n\0");
    // D.TXT comes before the files in SUB, so a converted F.TXT proves that the run went on after
    // the refusal.
    m.AddFile("C:\\TXT\\D.TXT", "\r",
              read_only ? platform::kAttrReadOnly : platform::kAttrArchive);
    m.AddFile("C:\\TXT\\SUB\\E.TXT", "");
    m.AddFile("C:\\TXT\\SUB\\F.TXT", "f\r\n");
    m.SetCommandTail(" /cr");
    m.SetListedNames({{".", "."}});
    app::LongOptions o;
    o.recursive = true;
    o.workers = jobs;
    return app::RunProgram(m, o);
  };
  for (bool read_only : {false, true}) {
    SimMachine one, four;
    // The run with one job sets the standard: the run with four must match its code, log and file
    // contents.
    int code = run(1, read_only, one);
    EXPECT_EQ(run(4, read_only, four), code);
    EXPECT_EQ(code != 0, read_only);
    EXPECT_EQ(four.ScreenLog(), one.ScreenLog());
    for (const char* f : {"C:\\TXT\\A.TXT", "C:\\TXT\\B.BIN",
                          "C:\\TXT\\C.TXT", "C:\\TXT\\D.TXT",
                          "C:\\TXT\\SUB\\E.TXT", "C:\\TXT\\SUB\\F.TXT"})
      EXPECT_EQ(four.Contents(f), one.Contents(f)) << f;
    EXPECT_EQ(four.Contents("C:\\TXT\\SUB\\F.TXT"), "f\n");
    // A lone CR is removed by /cr, which leaves an empty file; the refused one keeps its single
    // byte.
    EXPECT_EQ(four.Contents("C:\\TXT\\D.TXT"), read_only ? "\r" : "");
    // Nothing of the refused file is left beside it in either.
    EXPECT_EQ(four.List("C:\\TXT").size(), one.List("C:\\TXT").size());
    // 3000 letters plus CR LF make 3002, so the size shown counts the input, before the CR is
    // dropped.
    EXPECT_NE(one.ScreenLog().find("3002 bytes converted"), std::string::npos);
  }
}

// Add takes what AddDirectory returned, and indexes follow the order of adding, from 0. Asking for
// the same directory again with the same spelling adds no new entry, so the first three names
// share one.
TEST(InputListTest, NamesOneByOneShareTheirDirectory) {
  InputList list;
  for (const char* name : {"A.TXT", "LONGNAME.TXT", "B"})
    list.Add(list.AddDirectory(Path("C:\\TXT\\"), "txt/"), name);
  list.Add(list.AddDirectory(Path("C:\\TXT\\"), "./txt/"), "C.TXT");
  list.Add(list.AddDirectory(Path("D:\\"), ""), "D.TXT");
  EXPECT_EQ(list.size(), 5u);
  EXPECT_EQ(list.directories(), 3u);  // the same path typed otherwise too
  EXPECT_EQ(list.PathOf(1), Path("C:\\TXT\\LONGNAME.TXT"));
  EXPECT_EQ(list.NameOf(2), Path("B"));
  EXPECT_EQ(list.PathOf(4), Path("D:\\D.TXT"));
}

TEST(NameListNamesTest, LeftOutDirectories) {
  for (const char* left_out : {".git", ".hg", ".svn", "CVS", "_darcs"})
    EXPECT_TRUE(IsLeftOutDirectory(left_out)) << left_out;
  // The whole name must match, case included: .github only begins like .git, and cvs in lower case
  // is an ordinary directory.
  for (const char* walked : {".github", "git", "cvs", "src"})
    EXPECT_FALSE(IsLeftOutDirectory(walked)) << walked;
}

}  // namespace
}  // namespace zarnel::driver
