/*
 * Hands argument lists to ReadFrontDoor and checks how it sorts them into words to pass on,
 * settings, an answer and an error text. Two more tests pin the worker count of WorkersFor and the
 * results of CheckExitCode. The rest reads the manual, the completion scripts and the README from
 * the source tree and compares the option names in them with LongOptionTable, so a new option has
 * to be entered in all of them together.
 */
#include "app/front_door.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace zarnel::app {
namespace {

// The words are taken by value because argv needs writable pointers into them, valid until the
// call returns. No null pointer closes argv here, so ReadFrontDoor has to go by the count.
FrontDoor Read(std::vector<std::string> words) {
  std::vector<char*> argv = {const_cast<char*>("zarnel")};
  for (auto& w : words) argv.push_back(w.data());
  return ReadFrontDoor(int(argv.size()), argv.data());
}

TEST(FrontDoorTest, LongOptionsAreTakenOutAndTheRestKeptInOrder) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> words;
    // Index in words of the first one that came after "--": with /cr before it 1, with only -h
    // before it 0, since -h is taken out.
    size_t names_from;
    std::string answer;
  };
  // The largest size_t, expected wherever the arguments hold no "--".
  const size_t kNone = static_cast<size_t>(-1);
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
           // One dash is the DOS form's: -q is its to refuse.
           {{"-q", "/cr", "-cr"}, {"-q", "/cr", "-cr"}, kNone, ""},
           {{"--jobs", "4", "a", "--jobs=2"}, {"a"}, kNone, ""},
       }) {
    FrontDoor door = Read(c.argv);
    EXPECT_EQ(door.words, c.words) << c.argv[0];
    EXPECT_EQ(door.names_from, c.names_from) << c.argv[0];
    // The short forms come back under their long names, and the first request wins: -V before
    // --help gives "--version".
    EXPECT_EQ(door.answer, c.answer) << c.argv[0];
    EXPECT_EQ(door.error, "") << c.argv[0];
  }
}

TEST(FrontDoorTest, TheFormAndItsSettings) {
  FrontDoor door = Read({"--quiet", "x", "/lf", "--jobs", "7"});
  // Neither --quiet nor --jobs selects the Unix form; each of the three options in the loop below
  // does so alone.
  EXPECT_FALSE(door.options.UnixForm());
  EXPECT_TRUE(door.options.quiet);
  EXPECT_EQ(door.options.jobs, 7);
  for (const char* unix_form : {"--in-place", "--recursive", "--check"})
    EXPECT_TRUE(Read({unix_form}).options.UnixForm()) << unix_form;
  EXPECT_EQ(Read({"a"}).options.jobs, 0);  // the default is the caller's
}

TEST(FrontDoorTest, EveryWrongLongWordIsNamed) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {{"--inplace", "/cr", "a"},
            "unknown option --inplace (did you mean --in-place?)"},
           {{"a", "--recursve"},
            "unknown option --recursve (did you mean --recursive?)"},
           {{"--rec"}, "unknown option --rec (did you mean --recursive?)"},
           {{"--frobnicate"}, "unknown option --frobnicate"},
           {{"--inplace=yes"},
            "unknown option --inplace (did you mean --in-place?)"},
           {{"--check=foo"}, "--check takes no value, not \"foo\""},
           {{"--quiet="}, "--quiet takes no value, not \"\""},
           // The first wrong word is the one named.
           {{"--frob", "--check=x"}, "unknown option --frob"},
       }) {
    FrontDoor door = Read(c.argv);
    EXPECT_EQ(door.error, c.error) << c.argv[0];
    // A wrong long word must not slip through as a file name either.
    for (const std::string& word : door.words)
      EXPECT_FALSE(word.starts_with("--")) << word;
  }
  // After "--" such a word is a name like any other.
  FrontDoor door = Read({"--", "--inplace"});
  EXPECT_EQ(door.error, "");
  EXPECT_EQ(door.words, std::vector<std::string>{"--inplace"});
}

TEST(FrontDoorTest, WorkersByDefaultAndAtMost) {
  auto eight = [] { return 8; };
  // Passed where one worker is already settled: a call to it fails the test, so WorkersFor must
  // decide before it asks.
  auto unasked = []() -> int {
    ADD_FAILURE() << "the processors asked for one at a time";
    return 1;
  };
  EXPECT_EQ(WorkersFor(0, false, unasked), 1);  // the DOS form: one
  EXPECT_EQ(WorkersFor(1, true, unasked), 1);
  EXPECT_EQ(WorkersFor(0, true, eight), 8);  // the Unix form: all
  EXPECT_EQ(WorkersFor(4, false, eight), 4);
  EXPECT_EQ(WorkersFor(4, true, eight), 4);
  EXPECT_EQ(WorkersFor(64, true, eight), 8);  // never more than usable
  // A processor count of 0 still has to give one worker.
  EXPECT_EQ(WorkersFor(0, true, [] { return 0; }), 1);
}

TEST(FrontDoorTest, JobsWithoutAGoodNumberIsAnError) {
  // Zero, an empty value, a negative one, trailing letters, a number too large, and no value at
  // all.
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

std::string SourceFile(const std::string& path) {
  std::ifstream in(ZARNEL_SOURCE_DIR "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  // A file that cannot be read fails here by name, yet the caller goes on with an empty text.
  EXPECT_FALSE(text.str().empty()) << path;
  return text.str();
}

std::set<std::string> TableNames() {
  std::set<std::string> names;
  for (const LongOption& o : LongOptionTable()) names.emplace(o.name);
  return names;
}

// The long options a manual page names: each flag word of an "Fl" macro
// (".Fl -in-place | -recursive" names two), "--" itself left out.
std::set<std::string> ManualNames(const std::string& page) {
  std::set<std::string> names;
  std::istringstream lines(page);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with(".")) continue;
    // Without its dot a macro at the start of the line reads like one inside it, so ".Fl" and ".Op
    // Fl" both yield the word Fl.
    std::istringstream words(line.substr(1));
    std::string word;
    bool in_flag = false;
    while (words >> word) {
      if (word == "Fl") {
        in_flag = true;
      } else if (in_flag && word.size() > 1 && word[0] == '-' &&
                 std::isalpha(static_cast<unsigned char>(word[1]))) {
        // The Fl macro prints one dash itself, so "-in-place" in the page stands for --in-place.
        names.insert("-" + word);
      } else if (word != "|" && word != "," && word != "-") {
        in_flag = word.size() == 1 && std::ispunct(
                                          static_cast<unsigned char>(word[0]));
      }
    }
  }
  return names;
}

// The long options a completion script names: every "--word" in it.
std::set<std::string> ScriptNames(const std::string& script) {
  std::set<std::string> names;
  // A letter must follow the dashes, which rules out "--)" and "--*"; the match ends at the colon
  // of "--e:x".
  std::regex long_word("--[a-z][a-z0-9-]*");
  for (auto it = std::sregex_iterator(script.begin(), script.end(), long_word);
       it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

TEST(FrontDoorTest, TheManualAndTheCompletionsNameEveryOptionAndNoOther) {
  std::set<std::string> table = TableNames();
  EXPECT_EQ(ManualNames(SourceFile("man/zarnel.1")), table);
  EXPECT_EQ(ScriptNames(SourceFile("completion/zarnel.bash")), table);
  EXPECT_EQ(ScriptNames(SourceFile("completion/_zarnel")), table);
  // The README names each one too (beside other programs' options).
  std::string readme = SourceFile("README.md");
  // Only the opening backtick and the name are searched for, so a value may follow the name.
  for (const std::string& name : table)
    EXPECT_NE(readme.find("`" + name), std::string::npos) << name;
  // The readers themselves: a flag list, and "--" that is no option.
  EXPECT_EQ(ManualNames(".Op Fl -a | -b-c Ns = Ns Ar N\n.Fl - , -d\n"
                        ".Ic find Fl name\n"),
            (std::set<std::string>{"--a", "--b-c", "--d"}));
  EXPECT_EQ(ScriptNames("--) ;; [[ $x == --* ]] --e:x"),
            std::set<std::string>{"--e"});
}

TEST(FrontDoorTest, TheHelpShowsEveryOption) {
  std::vector<std::string> help = LongOptionsHelp();
  for (const LongOption& o : LongOptionTable()) {
    std::string shown(o.name);
    // An option that takes a value must be shown with it, as name, equals sign and value.
    if (!o.value.empty()) shown.append("=").append(o.value);
    bool found = false;
    for (const std::string& line : help) found |= line.starts_with(shown);
    EXPECT_TRUE(found) << shown;
  }
  for (const std::string& line : help) EXPECT_LE(line.size(), 79u) << line;
}

// In these cases true turns a clean 0 into 1, the errors 1 and 5 both become 2 whatever the flag
// says, and 255 passes through unchanged.
TEST(FrontDoorTest, CheckExitCodes) {
  EXPECT_EQ(CheckExitCode(0, false), 0);
  EXPECT_EQ(CheckExitCode(0, true), 1);
  EXPECT_EQ(CheckExitCode(1, false), 2);     // usage, not found
  EXPECT_EQ(CheckExitCode(5, true), 2);      // a run-time error
  EXPECT_EQ(CheckExitCode(255, true), 255);  // a break ends as one
}

}  // namespace
}  // namespace zarnel::app
