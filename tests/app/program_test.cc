/*
 * Runs RunProgram on a simulated DOS machine and compares the exit code, the screen, the bell
 * count and the redirected output with fixed texts. The usage cases come from a table, and their
 * expected screen is joined from the banner, the case's message, the help and an optional hint.
 * Single tests cover the start-up: the version check, the fresh line and the hand-over to the
 * conversion.
 */
#include "app/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace zarnel::app {
namespace {

using platform::sim::HandleKind;
using platform::sim::SimMachine;

// These lines are compared character by character, so a change to the program's wording has to be
// made here too.
const std::vector<std::string> kBanner = {
    "", "Zarnel Verstion " ZARNEL_VERSION,
    "Line-end stripper for POSIX hosts, 2026, the Zarnel developers."};

const std::vector<std::string> kHelp = {
    "",
    "Filter for Text-Files",
    "Removes all Carriage Return or Line Feed characters",
    "",
    "Syntax: \"Zarnel [infile [outfile]] /option\"",
    "infile may be omitted when using the program as filter",
    "",
    "Options: (you must specify exactly one option)",
    "CR to remove Carriage Return characters",
    "LF to remove Line Feed characters",
    "",
    "remove CR's to make a text readable for unix",
};

std::string Join(std::vector<std::vector<std::string>> parts) {
  std::string text;
  for (const auto& part : parts) {
    for (const auto& line : part) text += line + "\n";
  }
  // The expected screen text has no line end after its last line.
  if (!text.empty()) text.pop_back();
  return text;
}

struct UsageCase {
  const char* name;
  const char* tail;
  bool stdin_redirected;
  std::vector<std::string> message;  // between banner and help
  int bells;
  // The default lets the cases without a hint leave this field out.
  std::vector<std::string> after = {};  // after the help
};

const std::vector<std::string> kHint = {
    "zarnel: did the shell expand a wildcard? Quote it ('*.txt') or use "
    "--in-place"};

class UsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageTest, ShowsMessageThenHelpAndExitsOne) {
  const UsageCase& c = GetParam();
  SimMachine m;
  m.SetCommandTail(c.tail);
  if (c.stdin_redirected) m.SetStdin(HandleKind::kFile, "data");
  m.SetStdout(HandleKind::kFile);  // nothing of it may reach a redirection
  EXPECT_EQ(RunProgram(m), 1);
  EXPECT_EQ(m.ScreenText(), Join({kBanner, c.message, kHelp, c.after}));
  EXPECT_EQ(m.BellCount(), c.bells);
  EXPECT_EQ(m.StdoutBytes(), "");
}

// The names are counted before the option is looked at: "a b c /xy" reports too many arguments,
// while /xy alone is unknown. /CRX shows that an option must match whole. An empty tail gives the
// plain help, but with redirected input it is an error with a bell.
INSTANTIATE_TEST_SUITE_P(
    Options, UsageTest,
    ::testing::Values(
        UsageCase{"NoParameters", "", false, {}, 0},
        UsageCase{"BlanksOnly", "    ", false, {}, 0},
        UsageCase{"NoParametersRedirected",
                  "",
                  true,
                  {"", "you must specify exactly one option"},
                  1},
        UsageCase{"BothOptions",
                  " /CR /LF",
                  false,
                  {"", "you must specify exactly one option"},
                  1},
        UsageCase{"NamesOnly",
                  " a.txt",
                  false,
                  {"", "you must specify exactly one option"},
                  1},
        UsageCase{"ThreeNames",
                  " a b c /cr",
                  false,
                  {"", "too many arguments"},
                  1,
                  kHint},
        UsageCase{"ThreeNamesBadOption",
                  " a b c /xy",
                  false,
                  {"", "too many arguments"},
                  1,
                  kHint},
        UsageCase{"UnknownOption", " /xy", false, {"unknown option XY"}, 0},
        UsageCase{"OptionOnlyStartsWithCr",
                  " /CRX",
                  false,
                  {"unknown option CRX"},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramTest, BannerNameIsHighIntensity) {
  SimMachine m;
  RunProgram(m);
  // Row 1 holds the name; the attribute goes back to normal after it.
  EXPECT_EQ(m.AttributeAt(1, 0) & 0x08, 0x08);
  // Columns 0 and 5 are the first and last letter of "Zarnel", column 7 begins the next word; 0x08
  // is the intensity bit of a text attribute.
  EXPECT_EQ(m.AttributeAt(1, 5) & 0x08, 0x08);
  EXPECT_EQ(m.AttributeAt(1, 7) & 0x08, 0);
}

TEST(ProgramTest, LowerCaseOptionIsAcceptedAndHandsOver) {
  SimMachine m;
  m.SetCommandTail(" /cr");
  m.SetStdin(HandleKind::kFile, "A\r\nB\r\n");
  m.SetStdout(HandleKind::kFile);
  EXPECT_EQ(RunProgram(m), 0);
  // Four bytes come out, while the message below counts the six that were read.
  EXPECT_EQ(m.StdoutBytes(), "A\nB\n");
  // Banner, the empty line of the hand-over, then the driver's line.
  EXPECT_EQ(m.ScreenText(),
            Join({kBanner, {"", "6 bytes converted 0.0 seconds"}}));
}

TEST(ProgramTest, OldDosEndsBeforeTheBanner) {
  SimMachine m;
  m.SetVersion(2, 11);
  EXPECT_EQ(RunProgram(m), 255);
  EXPECT_EQ(m.ScreenText(),
            "This program needs DOS version 3.0 or higher\n"
            "(you are using version 2.11)");
  EXPECT_EQ(m.BellCount(), 1);
  // Even its refusal went to the screen through the BIOS.
  EXPECT_TRUE(m.BiosOutput());
}

TEST(ProgramTest, DosThreeZeroPasses) {
  SimMachine m;
  m.SetVersion(3, 0);
  // Version 3.0 is the lowest let through; with no command tail the run then ends with the help's
  // exit code 1 instead of 255.
  EXPECT_EQ(RunProgram(m), 1);  // the help
}

TEST(ProgramTest, CursorNotInFirstColumnStartsOneFreshLine) {
  SimMachine at_start;
  RunProgram(at_start);
  SimMachine m;
  m.SetCursorColumn(5);
  RunProgram(m);
  // The raw log is compared, control characters included: starting at column 5 may add one line
  // end in front and change nothing after it.
  EXPECT_EQ(m.ScreenLog(), "\r\n" + at_start.ScreenLog());
}

}  // namespace
}  // namespace zarnel::app
