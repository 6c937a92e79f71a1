/*
 * Checks how a command line is split into long options, remaining words and an early answer or
 * error, and how the outcome of a check becomes an exit code. Read builds the argument array that
 * the parsing tests hand to ReadFrontDoor.
 */
#include "app/front_door.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnel::app {
namespace {

// argv points into the strings of words, so this copy must stay unchanged until ReadFrontDoor
// returns.
FrontDoor Read(std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("zarnel")};
  for (auto& w : words) argv.push_back(w.data());
  return ReadFrontDoor(int(argv.size()), argv.data());
}

TEST(FrontDoorTest, LongOptionsAreTakenOutAndTheRestKeptInOrder) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> words;
    // Index, within the remaining words, of the first one that followed "--", or kNone without a
    // "--". For "/cr", "--", "-dash.txt" the first "--" is dropped and the names start at 1; a
    // second "--" is a name.
    size_t names_from;
    std::string answer;
  };
  const size_t kNone = static_cast<size_t>(-1);
  // With both -V and --help given, the first one decides the answer. The value after --jobs goes
  // with it, so "4" does not stay behind as a file name.
  for (const Case& c : std::vector<Case>{
           {{"a.txt", "/cr"}, {"a.txt", "/cr"}, kNone, ""},
           {{"--in-place", "a", "--quiet", "/cr", "b"},
            {"a", "/cr", "b"},
            kNone,
            ""},
           // After "--" nothing is an option, the help's words included.
           {{"/cr", "--", "-dash.txt", "-h", "--help", "--"},
            {"/cr", "-dash.txt", "-h", "--help", "--"},
            1,
            ""},
           {{"a", "-V", "--help"}, {"a"}, kNone, "--version"},
           {{"-h", "--", "x"}, {"x"}, 0, "--help"},
           // An unknown long option is the DOS form's to refuse.
           {{"--frob", "/cr"}, {"--frob", "/cr"}, kNone, ""},
           {{"--jobs", "4", "a", "--jobs=2"}, {"a"}, kNone, ""},
       }) {
    FrontDoor door = Read(c.argv);
    EXPECT_EQ(door.words, c.words) << c.argv[0];
    EXPECT_EQ(door.names_from, c.names_from) << c.argv[0];
    EXPECT_EQ(door.answer, c.answer) << c.argv[0];
    EXPECT_EQ(door.error, "") << c.argv[0];
  }
}

// --quiet and --jobs leave the DOS form in force, while any one of the three options in the loop
// is enough for the Unix form.
TEST(FrontDoorTest, TheFormAndItsSettings) {
  FrontDoor door = Read({"--quiet", "x", "/lf", "--jobs", "7"});
  EXPECT_FALSE(door.options.UnixForm());
  EXPECT_TRUE(door.options.quiet);
  EXPECT_EQ(door.options.jobs, 7);
  for (const char* unix_form : {"--in-place", "--recursive", "--check"})
    EXPECT_TRUE(Read({unix_form}).options.UnixForm()) << unix_form;
  EXPECT_EQ(Read({"a"}).options.jobs, 0);  // the default is the caller's
}

// Zero, an empty or negative value, trailing letters, too large a number and a missing value share
// one error text.
TEST(FrontDoorTest, JobsWithoutAGoodNumberIsAnError) {
  for (std::vector<std::string> argv :
       std::vector<std::vector<std::string>>{{"--jobs=0"},
                                             {"--jobs="},
                                             {"--jobs=-1"},
                                             {"--jobs=2x"},
                                             {"--jobs=99999"},
                                             {"--jobs"}}) {
    FrontDoor door = Read(argv);
    EXPECT_NE(door.error.find("--jobs takes a number"), std::string::npos)
        << argv[0];
  }
}

TEST(FrontDoorTest, CheckExitCodes) {
  EXPECT_EQ(CheckExitCode(0, false), 0);
  EXPECT_EQ(CheckExitCode(0, true), 1);
  EXPECT_EQ(CheckExitCode(1, false), 2);     // usage, not found
  EXPECT_EQ(CheckExitCode(5, true), 2);      // a run-time error
  EXPECT_EQ(CheckExitCode(255, true), 255);  // a break ends as one
}

}  // namespace
}  // namespace zarnel::app
