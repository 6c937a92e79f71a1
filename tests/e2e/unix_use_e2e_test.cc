// The real binary in the jobs a Unix user runs every day: names from
// xargs and loops, pipes and files as standard input, --help and --version.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// Runs the built binary as a user would and checks its exit code, its standard output, its
// messages on standard error and the files it leaves. Cases that need pipes, loops or xargs go
// through RunShell, which returns this struct; the others fill a RunOptions for RunZarnel.
// Converted text and messages are checked apart, since text goes to standard output only when no
// file is named. Tests that touch files work in a temporary tree of their own, so none depends on
// another.
struct ShellResult {
  // Stays -1 when the shell did not exit normally, so a run ended by a signal matches no expected
  // code.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a shell script in dir, without a terminal, with $Z the binary and
// the drive map on dir.
ShellResult RunShell(const TempDir& dir, const std::string& script) {
  // The captured output goes to a second directory, so the script never meets it among its own
  // files.
  TempDir logs;
  // The script stands between single quotes and so must hold none itself; double quotes and $Z
  // reach the inner sh untouched. setsid starts a session without a controlling terminal, and -w
  // makes it wait and pass on the script's exit code. Standard input is /dev/null unless the
  // script redirects it.
  std::string command =
      "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" + dir.path() +
      "' Z='" ZARNEL_BINARY "' setsid -w sh -c '" + script + "' >'" +
      logs.path() + "/out' 2>'" + logs.path() + "/err' </dev/null";
  int status = std::system(command.c_str());
  ShellResult r;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.out = logs.Read("out");
  r.err = logs.Read("err");
  return r;
}

TEST(UnixUseE2eTest, ANameAlwaysNamesTheFileToConvert) {
  struct Case {
    const char* what;
    const char* script;
  };
  // In the loop the binary inherits the list as its standard input: reading it would swallow the
  // line "b.txt" and leave that file unconverted. The "|| exit 9" is needed because a loop returns
  // the status of its last round, which would hide a failure on a.txt.
  for (const Case& c : std::vector<Case>{
           {"xargs, standard input /dev/null",
            "printf \"a.txt\\nb.txt\\n\" | xargs -n1 \"$Z\" /cr"},
           {"while read over a list",
            "while read f; do \"$Z\" \"$f\" /cr || exit 9; done < list"},
           {"an empty pipe",
            "true | \"$Z\" a.txt /cr && true | \"$Z\" b.txt /cr"},
           {"an empty file",
            ": > empty; \"$Z\" a.txt /cr < empty && \"$Z\" b.txt /cr < empty"},
           {"a pipe with data",
            "echo junk | \"$Z\" a.txt /cr && echo junk | \"$Z\" b.txt /cr"}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    dir.Write("b.txt", "b\r\n");
    dir.Write("list", "a.txt\nb.txt\n");
    ShellResult r = RunShell(dir, c.script);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // A named file is converted in place, so nothing may reach standard output.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.Read("a.txt"), "a\n") << r.err;
    EXPECT_EQ(dir.Read("b.txt"), "b\n") << r.err;
    EXPECT_EQ(dir.Read("list"), "a.txt\nb.txt\n");
  }
}

TEST(UnixUseE2eTest, WithoutANameStandardInputIsTheFilterInput) {
  // Also without any terminal: an empty input is an empty text.
  TempDir dir;
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"/cr"};
  o.stdin_from_devnull = true;
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The leading newline pins the whole number: without it "10 bytes converted" would match too.
  EXPECT_NE(r.err.find("\n0 bytes converted "), std::string::npos) << r.err;
}

TEST(UnixUseE2eTest, CtrlZEndsOnlyAPipeAndOnlyAsPadding) {
  struct Case {
    const char* what;
    bool from_file;  // standard input is a regular file, else a pipe
    std::string in;
    std::string out;
    // Input bytes converted, CRs included, without the padding dropped from a pipe: "ab\r\n" and
    // three Ctrl-Z count 4, while the same text with two Ctrl-Z from a file counts 6.
    int count;
  };
  // The length is given because the NUL bytes would end the literal early. Dropping the two CRs
  // leaves 16 of the 18 bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x1a\x1a", 18);
  // Literals are split after \x1a where a hex digit follows: "\x1acd" would be read as one escape.
  for (const Case& c : std::vector<Case>{
           {"pipe, Ctrl-Z in the middle", false,
            "ab\r\n\x1a"
            "cd\r\n",
            "ab\n\x1a"
            "cd\n",
            9},
           {"pipe, Ctrl-Z padding at the end", false, "ab\r\n\x1a\x1a\x1a",
            "ab\n", 4},
           {"pipe, a byte after the padding", false,
            "ab\x1a\x1a"
            "c\x1a",
            "ab\x1a\x1a"
            "c",
            5},
           {"pipe, padding only", false, "\x1a\x1a", "", 0},
           {"file, padding kept", true, "ab\r\n\x1a\x1a", "ab\n\x1a\x1a", 6},
           {"file, binary data", true, png,
            std::string("\x89PNG\n\x1a\n\0\0\0IHDR\x1a\x1a", 16), 18}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"/cr"};
    if (c.from_file) {
      o.stdin_path = dir.Write("in", c.in);
    } else {
      o.stdin_data = c.in;
    }
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(std::string("\n").append(std::to_string(c.count)) +
                         " bytes converted"),
              std::string::npos)
        << r.err;
  }
}

TEST(UnixUseE2eTest, AFileAsStandardInputIsReadFromWhereItStands) {
  // The shell has read the first line; the rest is converted whole.
  TempDir dir;
  // The braces give the shell and the binary one open file. After read has taken "skip\n" the
  // position is 5, and the binary must go on from there without rewinding. The last Ctrl-Z stays
  // because the input is a file.
  dir.Write("in", "skip\nab\r\n\x1a");
  ShellResult r = RunShell(dir, "{ read line; \"$Z\" /cr; } < in");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "ab\n\x1a");
  EXPECT_NE(r.err.find("\n5 bytes converted"), std::string::npos) << r.err;
}

// A 1x1 PNG: its signature holds CR LF and a Ctrl-Z, its chunks NUL bytes.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52"
    "\x00\x00\x00\x01\x00\x00\x00\x01\x08\x06\x00\x00\x00\x1f\x15\xc4"
    "\x89\x00\x00\x00\x0d\x49\x44\x41\x54\x78\xda\x63\x64\x60\xf8\x5f"
    "\x0f\x00\x02\x87\x01\x80\xeb\x47\xba\x92\x00\x00\x00\x00\x49\x45"
    "\x4e\x44\xae\x42\x60\x82",
    70);

// Code units as bytes in the given order.
std::string Utf16(std::u16string_view units, bool big_endian) {
  std::string bytes;
  for (char16_t u : units) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    // U+010D gives 0D 01 in little-endian order and 01 0D in big-endian order.
    bytes += big_endian ? hi : lo;
    bytes += big_endian ? lo : hi;
  }
  return bytes;
}

TEST(UnixUseE2eTest, ADirectoryBatchSkipsBinaryAndKeepsUtf16Whole) {
  // U+010D and U+0D0A hold a CR byte, U+1A0D a Ctrl-Z and a CR.
  const std::u16string text = u"\uFEFFna\u010De\r\n\u0D0A\u1A0D\r\n";
  // Only the unit U+000D goes. A filter working on bytes would also take the 0D out of the other
  // three characters and shift all units after them by one byte.
  const std::u16string unix_text = u"\uFEFFna\u010De\n\u0D0A\u1A0D\n";
  TempDir top;
  std::filesystem::create_directory(top.path() + "/d");
  top.Write("d/logo.png", kPng);
  top.Write("d/le.txt", Utf16(text, false));
  top.Write("d/be.txt", Utf16(text, true));
  top.Write("d/bom8.txt",
            "\xef\xbb\xbf"
            "na\xc4\x8d"
            "e\r\n");
  RunOptions o;
  o.cwd = top.path();
  o.args = {"d", "/cr"};
  o.env = {{"ZARNEL_DRIVES", "C=" + top.path()}};
  RunResult r = RunZarnel(o);
  // Skipping a binary file does not make the batch fail.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nfile C:\\D\\LOGO.PNG is binary, skipped\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(top.Read("d/logo.png"), kPng);
  EXPECT_EQ(top.Read("d/le.txt"), Utf16(unix_text, false));
  EXPECT_EQ(top.Read("d/be.txt"), Utf16(unix_text, true));
  EXPECT_EQ(top.Read("d/bom8.txt"),
            "\xef\xbb\xbf"
            "na\xc4\x8d"
            "e\n");
  // Named with an output of its own, a binary file is converted as asked.
  o.args = {"d/logo.png", "logo.out", "/cr"};
  r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string stripped = kPng;
  // All three CR bytes go, those in the two chunk lengths included, so 70 bytes become 67 and the
  // picture is no longer valid.
  std::erase(stripped, '\r');
  EXPECT_EQ(top.Read("logo.out"), stripped);
  EXPECT_EQ(top.Read("d/logo.png"), kPng);
}

TEST(UnixUseE2eTest, LinesWithAnAliasAlsoShowTheHostName) {
  TempDir top;
  std::filesystem::create_directory(top.path() + "/My Docs");
  top.Write("My Docs/orders list.java", "x\r\n");
  top.Write("plain.txt", "y\r\n");
  top.Write("ab~1.txt", "z\r\n");
  const std::string host_dir = top.path() + "/My Docs";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string line;  // DOS text, then the host's names
  };
  // The alias drops the blank and cuts the name to six characters plus "~1", the extension to
  // three: "orders list.java" becomes ORDERS~1.JAV. In the second case only the output has an
  // alias, so the brackets hold the output alone.
  for (const Case& c : std::vector<Case>{
           {{"My Docs/orders list.java", "/cr"},
            0,
            "\nC:\\MYDOCS~1\\ORDERS~1.JAV (" + host_dir +
                "/orders list.java)\n"},
           {{"plain.txt", "My Docs", "/cr"},
            0,
            "\nC:\\PLAIN.TXT    --> C:\\MYDOCS~1\\PLAIN.TXT (--> " + host_dir +
                "/plain.txt)\n"},
           {{"My Docs/*.md", "/cr"},
            1,
            "\nfile C:\\MYDOCS~1\\*.MD not found! (" + host_dir + "/*.MD)\n"},
           // Plain 8.3 names all the way, a tilde of its own included: the
           // DOS text alone.
           {{"plain.txt", "/cr"}, 0, "\nC:\\PLAIN.TXT\n"},
           {{"ab~1.txt", "/cr"}, 0, "\nC:\\AB~1.TXT\n"}}) {
    RunOptions o;
    o.cwd = top.path();
    o.args = c.args;
    o.env = {{"ZARNEL_DRIVES", "C=" + top.path()}};
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // Each expected line ends in a newline, so for plain names the match also proves that no host
    // name follows.
    EXPECT_NE(r.err.find(c.line), std::string::npos) << c.line << r.err;
  }
}

TEST(UnixUseE2eTest, HelpAndVersionGoToStandardOutput) {
  for (const char* flag : {"--help", "-h"}) {
    RunOptions o;
    o.args = {flag};
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << flag;
    // rfind from position 0 can match only at the start, so nothing may come before the title.
    EXPECT_EQ(r.out.rfind("Filter for Text-Files\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nSyntax: \"Zarnel [infile [outfile]] /option\"\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
  for (const char* flag : {"--version", "-V"}) {
    RunOptions o;
    // The flag comes after a conversion option and still wins: the empty standard error below
    // shows that no count was reported.
    o.args = {"/cr", flag};
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << flag;
    EXPECT_EQ(r.out, "zarnel " ZARNEL_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(UnixUseE2eTest, OtherOptionsStayOptions) {
  struct Case {
    const char* flag;
    const char* line;
  };
  // The help and version flags are matched with their exact dashes and case, so near misses fall
  // through to the options, whose names are reported in upper case.
  for (const Case& c : std::vector<Case>{{"/help", "\nunknown option HELP\n"},
                                         {"-H", "\nunknown option H\n"},
                                         {"/v", "\nunknown option V\n"}}) {
    RunOptions o;
    o.args = {c.flag};
    o.stdin_from_devnull = true;
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 1) << c.flag;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
  }
}

TEST(UnixUseE2eTest, HelpThatCannotBeWrittenIsAFailure) {
  RunOptions o;
  o.args = {"--help"};
  // Every write to /dev/full fails for lack of space. With buffered output the error may show only
  // at the flush, so an unchecked flush would end in exit code 0.
  o.stdout_path = "/dev/full";
  RunResult r = RunZarnel(o);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("zarnel: "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zarnel::e2e
