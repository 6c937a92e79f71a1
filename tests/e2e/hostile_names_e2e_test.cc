// The real binary on names that try to make it touch the wrong file: dots,
// control characters, dashes, quotes, long names, wildcards in directories,
// device names and links. Whatever the name, no file changes that the
// command line did not name. The drive is the test's own tree, so that no
// case can reach beyond it even when it goes wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kLong = std::string(130, 'w') + ".txt";

// Regular files of tree/, each holding its own name and CR LF.
const std::vector<std::string> kWorkFiles = {
    "a.txt",        "b.txt",      "it",
    "s.txt",        "it's.txt",   "say \"hi\".txt",
    "say",          "hi",         "-x.txt",
    "-cr",          "a\001b.txt", "a_b.txt",
    "n\nl.txt",     "a b.txt",    "ab~1.txt",
    "con",          "nul.txt",    "aux.c",
    "xxxxxxxx.txt", "xxxxxxxx",   kLong,
    "*.txt",        "?.txt",      "sub1\\a.txt",
    "..x.txt",      "...",        "sub1/a.txt",
    "sub2/a.txt",   "ld/a.txt"};

struct Entry {
  char type;  // 'f' file, 'd' directory, 'l' link, '?' other
  unsigned mode;
  std::string data;  // a file's contents, a link's target

  bool operator==(const Entry&) const = default;
};
using Tree = std::map<std::string, Entry>;

// Names, contents and modes of everything under root; links not followed.
Tree Snapshot(const std::string& root) {
  Tree tree;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    lstat(e.path().c_str(), &st);
    Entry entry{'?', static_cast<unsigned>(st.st_mode & 07777), ""};
    if (S_ISREG(st.st_mode)) {
      entry.type = 'f';
      entry.data = ReadAll(e.path());
    } else if (S_ISDIR(st.st_mode)) {
      entry.type = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      entry.type = 'l';
      entry.data = fs::read_symlink(e.path()).string();
    }
    tree[fs::relative(e.path(), root).string()] = entry;
  }
  return tree;
}

// root/tree: the files above, sub1/, sub2/, empty/ and ld/ with links out
// of it;
// root/outside: what the links point at.
void BuildTree(const std::string& root) {
  fs::create_directories(root + "/tree/sub1");
  fs::create_directories(root + "/tree/sub2");
  fs::create_directories(root + "/tree/ld");
  fs::create_directories(root + "/tree/empty");
  fs::create_directories(root + "/outside");
  for (const std::string& name : kWorkFiles) {
    std::ofstream(root + "/tree/" + name, std::ios::binary) << name << "\r\n";
  }
  for (const char* name : {"t.txt", "u.txt"}) {
    std::ofstream(root + "/outside/" + name, std::ios::binary)
        << name << "\r\n";
  }
  fs::create_symlink("../../outside/t.txt", root + "/tree/ld/l.txt");
  fs::create_symlink("../../outside", root + "/tree/ld/dirlink");
  fs::create_symlink("../../outside/new.txt", root + "/tree/ld/dang.txt");
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

struct Case {
  std::vector<std::string> args;
  int exit_code;
  // Files under root that the command line names: each must end up
  // converted, and nothing else may change.
  std::vector<std::string> converted;
  // A new output, in any letter case, and what it must hold.
  std::string created;
  std::string created_text;
};

std::string Show(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) {
    for (char c : a) {
      if (static_cast<unsigned char>(c) < 32) {
        shown += "\\x" + std::to_string(static_cast<unsigned char>(c));
      } else {
        shown += c;
      }
    }
    shown += ' ';
  }
  return shown.size() > 100 ? shown.substr(0, 100) + "..." : shown;
}

// Runs the case on a fresh tree and compares the whole tree before and
// after.
void Check(const Case& c) {
  SCOPED_TRACE(Show(c.args));
  TempDir dir;
  BuildTree(dir.path());
  Tree before = Snapshot(dir.path());
  RunOptions o;
  o.cwd = dir.path() + "/tree";
  o.args = c.args;
  o.stdin_from_devnull = true;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  o.timeout_seconds = 10;
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  Tree after = Snapshot(dir.path());

  for (const std::string& path : c.converted) {
    std::string name = path.substr(path.rfind('/') + 1);
    auto it = after.find(path);
    ASSERT_NE(it, after.end()) << path << " is gone";
    std::string want = before.at(path).data;
    want.erase(std::remove(want.begin(), want.end(), '\r'), want.end());
    EXPECT_EQ(it->second.data, want) << path << " is not converted";
    EXPECT_EQ(it->second.mode, before.at(path).mode) << path;
  }
  bool created_seen = false;
  for (const auto& [path, entry] : after) {
    auto old = before.find(path);
    if (old == before.end()) {
      if (!c.created.empty() && SameIgnoringCase(path, c.created) &&
          !created_seen) {
        created_seen = true;
        EXPECT_EQ(entry.data, c.created_text) << path;
      } else {
        ADD_FAILURE() << "new entry: " << path;
      }
    } else if (!(old->second == entry) &&
               std::find(c.converted.begin(), c.converted.end(), path) ==
                   c.converted.end()) {
      ADD_FAILURE() << "changed though not named: " << path;
    }
  }
  for (const auto& [path, entry] : before) {
    if (!after.count(path)) ADD_FAILURE() << "gone: " << path;
  }
  EXPECT_EQ(created_seen, !c.created.empty()) << c.created;
}

TEST(HostileNamesE2eTest, QuotesInNames) {
  for (const Case& c : std::vector<Case>{
           {{"say \"hi\".txt", "/cr"}, 0, {"tree/say \"hi\".txt"}, "", ""},
           // Neither the name of a file nor a word in quotes.
           {{"'a.txt'", "/cr"}, 1, {}, "", ""},
           {{"\"b.txt\"", "/cr"}, 1, {}, "", ""}}) {
    Check(c);
  }
}

// A name holding an apostrophe stays one name all the way to the batch,
// which would otherwise take "it" as the input and "s.txt" as the output.
TEST(HostileNamesE2eTest, ApostropheInANameStaysOneName) {
  Check({{"it's.txt", "/cr"}, 0, {"tree/it's.txt"}, "", ""});
  Check({{"a.txt", "b's.txt", "/cr"}, 0, {}, "tree/b's.txt", "a.txt\n"});
}

TEST(HostileNamesE2eTest, ControlCharactersAndBlanks) {
  for (const Case& c : std::vector<Case>{
           // Their aliases must not be taken for the plain names beside.
           {{"a\001b.txt", "/cr"}, 0, {"tree/a\001b.txt"}, "", ""},
           {{"n\nl.txt", "/cr"}, 0, {"tree/n\nl.txt"}, "", ""},
           {{"a b.txt", "/cr"}, 0, {"tree/a b.txt"}, "", ""},
           {{"ab~1.txt", "/cr"}, 0, {"tree/ab~1.txt"}, "", ""},
           {{"zz\x1b[2J\r.txt", "/cr"}, 1, {}, "", ""},
           {{"a\tb.txt", "/cr"}, 1, {}, "", ""}}) {
    Check(c);
  }
}

TEST(HostileNamesE2eTest, LeadingDashesAreOptions) {
  for (const Case& c :
       std::vector<Case>{{{"-x.txt", "/cr"}, 1, {}, "", ""},
                         // No name: the filter, of an empty input here.
                         {{"-cr"}, 0, {}, "", ""},
                         {{"--", "a.txt", "/cr"}, 1, {}, "", ""},
                         {{"./-x.txt", "/cr"}, 0, {"tree/-x.txt"}, "", ""}}) {
    Check(c);
  }
}

TEST(HostileNamesE2eTest, DotsAndDotDot) {
  for (const Case& c : std::vector<Case>{
           {{"sub1/../a.txt", "/cr"}, 0, {"tree/a.txt"}, "", ""},
           {{"../tree/b.txt", "/cr"}, 0, {"tree/b.txt"}, "", ""},
           {{"sub1\\..\\b.txt", "/cr"}, 0, {"tree/b.txt"}, "", ""},
           {{"../outside/t.txt", "/cr"}, 0, {"outside/t.txt"}, "", ""},
           {{"..x.txt", "/cr"}, 0, {"tree/..x.txt"}, "", ""},
           {{"...", "/cr"}, 0, {"tree/..."}, "", ""},
           {{"sub1/...", "/cr"}, 1, {}, "", ""},
           // The drive's root holds directories only.
           {{"..", "/cr"}, 1, {}, "", ""},
           {{"../../..", "/cr"}, 1, {}, "", ""}}) {
    Check(c);
  }
}

TEST(HostileNamesE2eTest, LongNames) {
  for (const Case& c : std::vector<Case>{
           {{kLong, "/cr"}, 0, {"tree/" + kLong}, "", ""},
           {{"a.txt", kLong, "/cr"}, 96, {}, "", ""},  // asks; no answer
           {{"/cr", std::string(300, 'x')}, 1, {}, "", ""},
           {{std::string(127, 'y'), "/cr"}, 1, {}, "", ""}}) {
    Check(c);
  }
}

// A long name that names no file is never cut to 8.3 onto another file:
// "xxxxxxxxxxxx.txt" must not convert "xxxxxxxx.txt".
TEST(HostileNamesE2eTest, LongNameThatNamesNothingIsNotCutOntoAnother) {
  Check({{"xxxxxxxxxxxx.txt", "/cr"}, 1, {}, "", ""});
  Check({{"xxxxxxxxx", "/cr"}, 1, {}, "", ""});
}

TEST(HostileNamesE2eTest, WildcardsInDirectoriesAndLiteralWildcards) {
  for (const Case& c : std::vector<Case>{
           {{"s*/a.txt", "/cr"}, 1, {}, "", ""},
           {{"sub?/a.txt", "/cr"}, 1, {}, "", ""},
           {{"*/a.txt", "/cr"}, 1, {}, "", ""},
           {{"a.txt", "sub*", "/cr"}, 3, {}, "", ""},
           {{"a.txt", "sub?/", "/cr"}, 3, {}, "", ""},
           // Files whose names hold the wildcards are just those files.
           {{"*.txt", "/cr"}, 0, {"tree/*.txt"}, "", ""},
           {{"?.txt", "/cr"}, 0, {"tree/?.txt"}, "", ""},
           {{"sub1\\a.txt", "/cr"}, 0, {"tree/sub1\\a.txt"}, "", ""}}) {
    Check(c);
  }
}

TEST(HostileNamesE2eTest, DeviceNames) {
  for (const Case& c :
       std::vector<Case>{// Host files of those names are files.
                         {{"con", "/cr"}, 0, {"tree/con"}, "", ""},
                         {{"nul.txt", "/cr"}, 0, {"tree/nul.txt"}, "", ""},
                         {{"aux.c", "/cr"}, 0, {"tree/aux.c"}, "", ""},
                         // Other spellings are the devices.
                         {{"a.txt", "nul", "/cr"}, 0, {}, "", ""},
                         {{"a.txt", "NUL.TXT", "/cr"}, 0, {}, "", ""},
                         {{"a.txt", "prn", "/cr"}, 152, {}, "", ""},
                         {{"a.txt", "CON", "/cr"}, 152, {}, "", ""},
                         {{"a.txt", "sub1/com1.c", "/cr"}, 152, {}, "", ""},
                         {{"NUL", "/cr"}, 1, {}, "", ""},
                         {{"*.*", "lpt1", "/cr"}, 1, {}, "", ""}}) {
    Check(c);
  }
}

TEST(HostileNamesE2eTest, LinksOutOfTheDirectory) {
  for (const Case& c : std::vector<Case>{
           // Links are not in a directory's view.
           {{"ld", "/cr"}, 0, {"tree/ld/a.txt"}, "", ""},
           {{"ld/*.*", "/cr"}, 0, {"tree/ld/a.txt"}, "", ""},
           {{"ld/*.*", "empty", "/cr"},
            0,
            {},
            "tree/empty/a.txt",
            "ld/a.txt\n"},
           // A link on the command line is its target.
           {{"ld/l.txt", "/cr"}, 0, {"outside/t.txt"}, "", ""},
           {{"ld/dirlink/u.txt", "/cr"}, 0, {"outside/u.txt"}, "", ""},
           {{"ld/dirlink", "/cr"},
            0,
            {"outside/t.txt", "outside/u.txt"},
            "",
            ""},
           {{"ld/dang.txt", "/cr"}, 1, {}, "", ""},
           // An existing target is asked about; nobody answers.
           {{"a.txt", "ld/l.txt", "/cr"}, 96, {}, "", ""},
           // A dangling link is not written through.
           {{"a.txt", "ld/dang.txt", "/cr"},
            0,
            {},
            "tree/ld/dang.txt",
            "a.txt\n"}}) {
    Check(c);
  }
}

}  // namespace
}  // namespace zarnel::e2e
