// The real binary through the Unix front door: many names, trees, the
// check for CI, quiet runs, "--", and the DOS form beside them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// Drives the binary with long options and DOS-style switches, then checks its exit code, its two
// output streams and the tree on disk. Piped supplies a run with no terminal and /dev/null as
// standard input; tests that need a filter or a terminal change those options afterwards. Tree
// builds a mixed directory tree, and Snapshot records one before and after a run, so a test can
// show that nothing was touched or that only the text changed. Where one test makes several runs,
// later ones start from the files the earlier ones left, so their order matters.
RunOptions Piped(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  return o;
}

// Every entry below dir, links not followed: its kind, bytes and times.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> shot;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    // The change time is included because a program can set the modification time back but not
    // this one. Access time is left out, since merely reading a file may move it. A directory's
    // own times also reveal a temporary file that was created and removed again.
    std::string what = std::to_string(st.st_mode) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec) + " " +
                       std::to_string(st.st_ctim.tv_sec) + "." +
                       std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) what += " " + ReadAll(e.path().string());
    shot[fs::relative(e.path(), dir).string()] = what;
  }
  return shot;
}

// The length is given because the bytes include NULs: built from the bare literal, the string
// would stop after 8 of its 16 bytes. It holds two CRs, so converting it by mistake would change
// it.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A tree as a repository holds it: texts at several levels, a .git with
// a text of its own, a picture, a link to a directory outside, and a
// temporary file an interrupted run left.
struct Tree {
  // The link in dir leads to outside, so a walk that followed it would convert far.txt, which a
  // snapshot of outside reveals.
  TempDir dir;
  TempDir outside;
  // Directories come first because the files are written into them. pack.txt has an ordinary text
  // name, so leaving it alone shows that .git is passed over as a directory, not that its files
  // fail to match. clean.txt has no CR and must stay off the list that --check prints.
  Tree() {
    fs::create_directories(dir.path() + "/src/deep/er");
    fs::create_directories(dir.path() + "/.git/objects");
    dir.Write("top.txt", "top\r\n");
    dir.Write("src/a.txt", "a\r\nb\r\n");
    dir.Write("src/My Notes.md", "notes\r\n");
    dir.Write("src/deep/er/d.txt", "d\r\n");
    dir.Write("src/deep/er/clean.txt", "clean\n");
    dir.Write("src/logo.png", kPng);
    dir.Write(".git/config", "[core]\r\n");
    dir.Write(".git/objects/pack.txt", "x\r\n");
    dir.Write("src/12345678.$$$", "left\r\n");
    outside.Write("far.txt", "far\r\n");
    fs::create_directory_symlink(outside.path(), dir.path() + "/src/link");
  }
};

TEST(FrontDoorE2eTest, ManyNamesAreEachConvertedInPlace) {
  // More names than the DOS command tail could ever hold.
  TempDir dir;
  std::vector<std::string> args = {"--in-place", "/cr"};
  // The names alone come to 5590 characters. Each file gets its own number as text, so a result
  // written under the wrong name would show.
  for (int i = 0; i < 300; ++i) {
    std::string name = "file-number-" + std::to_string(i) + ".txt";
    dir.Write(name, "line " + std::to_string(i) + "\r\n");
    args.push_back(name);
  }
  RunResult r = RunZarnel(Piped(dir, args));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(dir.Read("file-number-" + std::to_string(i) + ".txt"),
              "line " + std::to_string(i) + "\n");
  }
  // Progress and messages belong on standard error; standard output stays empty when files are
  // converted.
  EXPECT_EQ(r.out, "");
}

TEST(FrontDoorE2eTest, TwoNamesUnderInPlaceAreTwoInputs) {
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  dir.Write("b.txt", "");  // the DOS form would overwrite it unasked
  RunResult r = RunZarnel(Piped(dir, {"--in-place", "a.txt", "b.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("a.txt"), "a\n");
  // Taken as the output, b.txt would now hold "a\n".
  EXPECT_EQ(dir.Read("b.txt"), "");
  EXPECT_EQ(r.err.find("overwrite"), std::string::npos) << r.err;
}

TEST(FrontDoorE2eTest, RecursiveConvertsTheTreeAndLeavesOutWhatIsNotItsText) {
  Tree t;
  auto before_outside = Snapshot(t.outside.path());
  std::vector<std::string> names_before;
  // Only the names are kept for comparison, because converting changes the bytes and times of the
  // texts.
  for (const auto& [name, what] : Snapshot(t.dir.path()))
    names_before.push_back(name);
  RunResult r = RunZarnel(Piped(t.dir, {"--recursive", "/cr", "."}));
  // A skipped binary file is not an error: the run still ends with 0.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(t.dir.Read("top.txt"), "top\n");
  EXPECT_EQ(t.dir.Read("src/a.txt"), "a\nb\n");
  EXPECT_EQ(t.dir.Read("src/My Notes.md"), "notes\n");
  EXPECT_EQ(t.dir.Read("src/deep/er/d.txt"), "d\n");
  EXPECT_EQ(t.dir.Read("src/logo.png"), kPng);
  EXPECT_NE(r.err.find("is binary, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(t.dir.Read(".git/config"), "[core]\r\n");
  EXPECT_EQ(t.dir.Read(".git/objects/pack.txt"), "x\r\n");
  EXPECT_EQ(t.dir.Read("src/12345678.$$$"), "left\r\n");
  EXPECT_EQ(Snapshot(t.outside.path()), before_outside);
  // Nothing new anywhere: no temporary file is left behind.
  std::vector<std::string> names_after;
  for (const auto& [name, what] : Snapshot(t.dir.path()))
    names_after.push_back(name);
  EXPECT_EQ(names_after, names_before);
}

TEST(FrontDoorE2eTest, RecursiveWildcardAppliesAtEveryLevel) {
  Tree t;
  // The walk starts at src and tries *.txt in each directory below it. So deep/er/d.txt is
  // converted, My Notes.md does not match, and top.txt lies above the start.
  RunResult r = RunZarnel(Piped(t.dir, {"--recursive", "/cr", "src/*.txt"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(t.dir.Read("src/a.txt"), "a\nb\n");
  EXPECT_EQ(t.dir.Read("src/deep/er/d.txt"), "d\n");
  EXPECT_EQ(t.dir.Read("src/My Notes.md"), "notes\r\n");
  EXPECT_EQ(t.dir.Read("top.txt"), "top\r\n");
}

TEST(FrontDoorE2eTest, RecursiveReachesBelowWhatADosPathHolds) {
  // Far more than 66 characters of DOS directories, in two branches.
  TempDir dir;
  std::string deep = "project";
  // Ten parts of 11 characters and four of 12 after "project" make a path of 165 characters,
  // before the branch and file name.
  for (int i = 0; i < 14; ++i) deep += "/directory" + std::to_string(i);
  fs::create_directories(dir.path() + "/" + deep + "/a");
  fs::create_directories(dir.path() + "/" + deep + "/b");
  dir.Write(deep + "/a/one.txt", "1\r\n");
  dir.Write(deep + "/b/two.txt", "2\r\n");
  dir.Write("project/top.txt", "t\r\n");
  // The check runs before the conversion, which removes the CRs it has to find. Its list also
  // fixes the order: the file in project comes before those deeper down, and branch a before
  // branch b.
  RunResult r = RunZarnel(Piped(dir, {"--check", "--recursive", "/cr", "."}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "./project/top.txt: 1\n./" + deep + "/a/one.txt: 1\n./" +
                       deep + "/b/two.txt: 1\n");
  r = RunZarnel(Piped(dir, {"--recursive", "/cr", "project"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read(deep + "/a/one.txt"), "1\n");
  EXPECT_EQ(dir.Read(deep + "/b/two.txt"), "2\n");
}

TEST(FrontDoorE2eTest, CheckListsWhatHoldsTheCharacterAndWritesNothing) {
  Tree t;
  auto before = Snapshot(t.dir.path());
  RunResult r = RunZarnel(Piped(t.dir, {"--check", "--recursive", "/cr", "."}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // A directory's own files come before its subdirectories, sorted by byte value, so "My Notes.md"
  // precedes "a.txt". The number counts the CRs: a.txt has two lines and gives 2. The clean file,
  // the picture, .git, the leftover temporary file and the linked directory are not listed.
  EXPECT_EQ(r.out,
            "./top.txt: 1\n"
            "./src/My Notes.md: 1\n"
            "./src/a.txt: 2\n"
            "./src/deep/er/d.txt: 1\n");
  EXPECT_NE(r.err.find("is binary, skipped"), std::string::npos) << r.err;
  EXPECT_EQ(Snapshot(t.dir.path()), before);

  // Without --recursive a directory stands for its own files.
  r = RunZarnel(Piped(t.dir, {"--check", "/cr", "src", "top.txt"}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "src/My Notes.md: 1\nsrc/a.txt: 2\ntop.txt: 1\n");
  EXPECT_EQ(Snapshot(t.dir.path()), before);
}

// A name typed as it is is listed as typed, also where the host spells the
// file otherwise or it is a link to a file elsewhere: the path still names
// the file. A file found by a directory or a wildcard is listed by the
// directory as typed and the host's name.
TEST(FrontDoorE2eTest, CheckListsATypedNameAsTyped) {
  TempDir dir;
  dir.Write("My.TXT", "a\r\n");
  dir.Write("x.txt", "b\r\n");
  fs::create_directory(dir.path() + "/sub");
  dir.Write("sub/Found.txt", "c\r\n");
  fs::create_symlink("../x.txt", dir.path() + "/sub/link.txt");
  RunResult r = RunZarnel(Piped(
      dir, {"--check", "/cr", "my.txt", "sub/link.txt", "./My.TXT", "sub"}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out,
            "my.txt: 1\n"
            "sub/link.txt: 1\n"
            "./My.TXT: 1\n"
            "sub/Found.txt: 1\n");
  r = RunZarnel(Piped(dir, {"--check", "/cr", "SUB/*.TXT"}));
  EXPECT_EQ(r.out, "SUB/Found.txt: 1\n") << r.err;
  // --null writes the same paths.
  r = RunZarnel(
      Piped(dir, {"--check", "--null", "/cr", "my.txt", "sub/link.txt"}));
  EXPECT_EQ(r.out, std::string("my.txt\0" "1\nsub/link.txt\0" "1\n", 24))
      << r.err;
}

TEST(FrontDoorE2eTest, CheckExitCodes) {
  TempDir dir;
  fs::create_directories(dir.path() + "/clean/sub");
  dir.Write("clean/a.txt", "a\n");
  dir.Write("clean/sub/b.txt", "b\n");
  dir.Write("dirty.txt", "x\r\n");
  auto before = Snapshot(dir.path());
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string stdin_data;
    int code;
    std::string out;
  };
  for (const Case& c : std::vector<Case>{
           {"a clean tree",
            {"--check", "--recursive", "/cr", "clean"},
            "",
            0,
            ""},
           // Reported, and every other file still checked.
           {"a missing file",
            {"--check", "/cr", "dirty.txt", "nothere.txt"},
            "",
            2,
            "dirty.txt: 1\n"},
           {"a usage error", {"--check", "dirty.txt"}, "", 2, ""},
           {"a bad --jobs",
            {"--check", "--jobs=0", "/cr", "dirty.txt"},
            "",
            2,
            ""},
           {"standard input holding CR",
            {"--check", "/cr"},
            "a\r\nb\r\n",
            1,
            "(standard input): 2\n"},
           {"standard input without", {"--check", "/lf"}, "a\r", 0, ""},
       }) {
    SCOPED_TRACE(c.what);
    RunOptions o = Piped(dir, c.args);
    o.stdin_from_devnull = c.stdin_data.empty();
    o.stdin_data = c.stdin_data;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

TEST(FrontDoorE2eTest, CheckShowsControlBytesOfNamesVisibly) {
  TempDir dir;
  // ESC followed by "[2J" clears a terminal's screen. In caret notation ESC becomes "^[", and the
  // name's own "[" follows, hence the two brackets expected in the list.
  dir.Write("bad\x1b[2Jname.txt", "x\r\n");
  RunResult r = RunZarnel(Piped(dir, {"--check", "/cr", "."}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "./bad^[[2Jname.txt: 1\n");
}

TEST(FrontDoorE2eTest, QuietPrintsNothingOnSuccess) {
  Tree t;
  RunResult r = RunZarnel(Piped(t.dir, {"--quiet", "--recursive", "/cr", "."}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The tree holds a picture, so this also covers the "is binary, skipped" line, which a run
  // without --quiet prints.
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(t.dir.Read("src/a.txt"), "a\nb\n");

  // The DOS form and the filter too; a batch's skip lines are left out.
  t.dir.Write("src/b.txt", "b\r\n");
  r = RunZarnel(Piped(t.dir, {"src", "/cr", "--quiet"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.dir.Read("src/b.txt"), "b\n");
  t.dir.Write("x.txt", "x\r\n");
  r = RunZarnel(Piped(t.dir, {"x.txt", "/cr", "--quiet"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(t.dir.Read("x.txt"), "x\n");
  RunOptions o = Piped(t.dir, {"--quiet", "/cr"});
  // Piped chose /dev/null as standard input; the filter needs the text given here.
  o.stdin_from_devnull = false;
  o.stdin_data = "f\r\n";
  r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "f\n");

  // Nor on a terminal.
  t.dir.Write("y.txt", "y\r\n");
  RunOptions tty = Piped(t.dir, {"--quiet", "--in-place", "/cr", "y.txt"});
  tty.stdin_from_devnull = false;
  tty.terminal = tty.stdin_terminal = tty.stdout_terminal = true;
  r = RunZarnel(tty);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  // On a terminal the messages would appear on the screen, so that is where silence has to be
  // checked.
  EXPECT_EQ(r.screen, "");
  EXPECT_EQ(t.dir.Read("y.txt"), "y\n");

  // An error is still shown.
  r = RunZarnel(Piped(t.dir, {"--quiet", "--in-place", "/cr", "nothere.txt"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not found!"), std::string::npos) << r.err;
}

TEST(FrontDoorE2eTest, DoubleDashEndsTheOptions) {
  TempDir dir;
  dir.Write("-dash.txt", "d\r\n");
  dir.Write("-h", "h\r\n");
  // The switch has to stand before "--", since whatever follows is taken as a name.
  RunResult r = RunZarnel(Piped(dir, {"/cr", "--", "-dash.txt"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("-dash.txt"), "d\n");
  // After it even the help's own words are names.
  r = RunZarnel(Piped(dir, {"--in-place", "/cr", "--", "-h"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Help goes to standard output, so an empty one shows that "-h" was not taken as a request for
  // it.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(dir.Read("-h"), "h\n");
  // No file has this name, so the run must fail to find it instead of printing help and ending
  // with 0.
  r = RunZarnel(Piped(dir, {"/cr", "--", "--help"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("not found!"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// A wrong long word, or long options that do not go together, is named
// on standard error and nothing is read or written; exit 1, 2 under
// --check.
TEST(FrontDoorE2eTest, WrongWordsAndCombinationsAreNamedAndNothingIsDone) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;
  };
  for (const Case& c : std::vector<Case>{
           {{"--inplace", "/cr", "a.txt"},
            1,
            "zarnel: unknown option --inplace (did you mean --in-place?)\n"},
           {{"a.txt", "/cr", "--check", "--recursve"},
            2,
            "zarnel: unknown option --recursve (did you mean --recursive?)\n"},
           {{"--check=foo", "/cr", "a.txt"},
            2,
            "zarnel: --check takes no value, not \"foo\"\n"},
           {{"--in-place", "/cr"},
            1,
            "zarnel: --in-place needs the names of files or directories\n"},
           {{"--recursive", "--check", "/cr"},
            2,
            "zarnel: --recursive needs the names of files or directories\n"},
           {{"/cr", "--jobs=2"},
            1,
            "zarnel: --jobs needs the names of files: the filter converts "
            "one stream\n"},
           {{"--check", "--in-place", "/cr", "a.txt"},
            2,
            "zarnel: --check and --in-place do not go together: --check "
            "writes nothing\n"},
       }) {
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    RunOptions o = Piped(dir, c.args);
    o.stdin_from_devnull = false;
    o.stdin_data = "piped\r\n";
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "") << c.args[0];
    EXPECT_EQ(dir.Read("a.txt"), "a\r\n") << c.args[0];
  }
  // One dash stays the DOS form's; --check alone still checks the pipe.
  TempDir dir;
  RunResult r = RunZarnel(Piped(dir, {"-q", "/cr"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("you must specify exactly one option"),
            std::string::npos)
      << r.err;
  RunOptions o = Piped(dir, {"--check", "--quiet", "/cr"});
  o.stdin_from_devnull = false;
  o.stdin_data = "a\r\n";
  r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "(standard input): 1\n");
}

TEST(FrontDoorE2eTest, HelpListsTheLongOptions) {
  TempDir dir;
  RunResult r = RunZarnel(Piped(dir, {"--help"}));
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option :
       {"--in-place", "--recursive", "--check", "--quiet", "--jobs=N", "--"}) {
    // The line break before and the space after make the option a whole word at the start of a
    // line. Without the space, "--" would be found in any of the longer options.
    EXPECT_NE(r.out.find("\n" + std::string(option) + " "), std::string::npos)
        << option;
  }
  EXPECT_EQ(r.out.find("Filter for Text-Files"), 0u) << r.out;
}

TEST(FrontDoorE2eTest, DosFormKeepsTwoAndThreeNamesWithTheHint) {
  const std::string hint =
      "zarnel: did the shell expand a wildcard? Quote it ('*.txt') or use "
      "--in-place\n";
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  dir.Write("b.txt", "");
  dir.Write("c.txt", "c\r\n");
  // Two names: the second is the output, as ever.
  RunResult r = RunZarnel(Piped(dir, {"a.txt", "b.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(dir.Read("b.txt"), "a\n");
  EXPECT_EQ(r.err.find("wildcard"), std::string::npos);
  // Three: the usage error and the help, then the hint; nothing touched.
  dir.Write("b.txt", "b\r\n");
  r = RunZarnel(Piped(dir, {"/cr", "a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("too many arguments"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("readable for unix\n" + hint), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
  EXPECT_EQ(dir.Read("a.txt"), "a\r\n");
  EXPECT_EQ(dir.Read("b.txt"), "b\r\n");
  // Too many for the command tail: start-up refuses, then the hint.
  std::vector<std::string> args = {"/cr"};
  for (int i = 0; i < 40; ++i) {
    std::string name = "long-file-name-" + std::to_string(i) + ".txt";
    dir.Write(name, "x\r\n");
    args.push_back(name);
  }
  r = RunZarnel(Piped(dir, args));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not fit on the command line"), std::string::npos)
      << r.err;
  EXPECT_TRUE(r.err.ends_with(hint)) << r.err;
  EXPECT_EQ(dir.Read("long-file-name-0.txt"), "x\r\n");
  // Two names too long for it are an input and its output typed so: no
  // hint, which would advise --in-place.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "d/";
  r = RunZarnel(Piped(dir, {"/cr", deep + "a.txt", deep + "b.txt"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("does not fit on the command line"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("wildcard"), std::string::npos) << r.err;
}

TEST(FrontDoorE2eTest, JobsIsTakenInEitherSpelling) {
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  // In the second form the "2" must be used up as the value of --jobs. Left over as a name, it
  // would become the input and a.txt the output.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--jobs=3", "--in-place", "/cr", "a.txt"},
           {"--jobs", "2", "a.txt", "/cr"}}) {
    dir.Write("a.txt", "a\r\n");
    RunResult r = RunZarnel(Piped(dir, args));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a\n");
  }
  RunResult r = RunZarnel(Piped(dir, {"--jobs=many", "/cr", "a.txt"}));
  // The same kind of mistake ends with 1 here but with 2 under --check, where 1 already means that
  // the character was found.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("zarnel: --jobs takes a number"), std::string::npos)
      << r.err;
}

// A directory of the tree that the runner may not read is reported with
// its reason and the walk goes on: the files beside and after it are
// converted (or listed), and the run does not end as if all went well.
// A directory named on its own is reported the same way.
TEST(FrontDoorE2eTest, RecursiveReportsADirectoryItCannotReadAndGoesOn) {
  // Root reads every directory: the run is nobody's, in a tree of its own.
  constexpr int kNobody = 65534;
  bool as_root = geteuid() == 0;
  TempDir top("/var/tmp");
  chmod(top.path().c_str(), 0755);
  std::string dir = top.path() + "/t";
  fs::create_directories(dir + "/locked");
  fs::create_directories(dir + "/z");
  auto make_tree = [&] {
    for (const char* name : {"a.txt", "locked/b.txt", "z/c.txt"}) {
      std::string path = top.Write(std::string("t/") + name, "x\r\n");
      if (as_root) {
        ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
      }
    }
    for (const char* d : {"", "/locked", "/z"}) {
      if (as_root) {
        ASSERT_EQ(chown((dir + d).c_str(), kNobody, kNobody), 0);
      }
      chmod((dir + d).c_str(), 0755);
    }
    chmod((dir + "/locked").c_str(), 0);
  };
  RunOptions o;
  o.cwd = dir;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir}};
  o.stdin_from_devnull = true;
  if (as_root) o.run_as_uid = o.run_as_gid = kNobody;
  const std::string report = "zarnel: " + dir + "/locked: Permission denied";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    bool converted;
  } cases[] = {
      {{"--recursive", "/cr", "."}, 5, "", true},
      {{"--recursive", "--quiet", "/cr", "."}, 5, "", true},
      {{"--check", "--recursive", "/cr", "."}, 2, "./a.txt: 1\n./z/c.txt: 1\n",
       false},
      // Named, not walked: the same, where "not found!" would be wrong.
      {{"--in-place", "/cr", "a.txt", "locked", "z/c.txt"}, 5, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    make_tree();
    o.args = c.args;
    RunResult r = RunZarnel(o);
    chmod((dir + "/locked").c_str(), 0755);
    if (r.exit_code == 127 || r.exit_code == 120)
      GTEST_SKIP() << "nobody cannot run the program here";
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(report), std::string::npos) << r.err;
    EXPECT_EQ(top.Read("t/a.txt"), c.converted ? "x\n" : "x\r\n");
    EXPECT_EQ(top.Read("t/z/c.txt"), c.converted ? "x\n" : "x\r\n");
    EXPECT_EQ(top.Read("t/locked/b.txt"), "x\r\n");
  }
}

}  // namespace
}  // namespace zarnel::e2e
