// The real binary given its names as a list (--files0-from), as an engine
// hands one stream of names to each run.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

std::string Nul(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += name + '\0';
  return list;
}

RunResult RunIn(const TempDir& dir, std::vector<std::string> args,
                std::string stdin_data = {}) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  if (stdin_data.empty()) {
    o.stdin_from_devnull = true;
  } else {
    o.stdin_data = std::move(stdin_data);
  }
  return RunZarnel(o);
}

// Names no shell or line-based list carries safely.
const std::vector<std::string> kHostile = {
    "new\nline.txt", "tab\there.txt", "a: 3.txt", "-dash.txt", "caf\xc3\xa9.txt",
    "x*.txt",  // a file of that name: the name, never a wildcard
};

TEST(NamesListE2eTest, EveryListedNameIsConvertedInPlaceInOrder) {
  for (bool from_stdin : {false, true}) {
    for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
      SCOPED_TRACE(std::string(from_stdin ? "stdin " : "file ") + jobs);
      TempDir dir;
      for (const std::string& name : kHostile) dir.Write(name, name + "\r\n");
      dir.Write("other.txt", "untouched\r\n");  // matched by x*.txt as a wildcard
      std::filesystem::create_directory(dir.path() + "/d");
      std::filesystem::create_directory(dir.path() + "/d/e");
      dir.Write("d/c.txt", "c\r\n");
      dir.Write("d/e/deep.txt", "deep\r\n");
      std::vector<std::string> names = kHostile;
      names.push_back("d");  // its files, not below
      dir.Write("list", Nul(names));
      std::vector<std::string> args = {
          "/cr", jobs, from_stdin ? "--files0-from=-" : "--files0-from=list"};
      RunResult r = RunIn(dir, args, from_stdin ? Nul(names) : "");
      EXPECT_EQ(r.exit_code, 0) << r.err;
      for (const std::string& name : kHostile)
        EXPECT_EQ(dir.Read(name), name + "\n") << name;
      EXPECT_EQ(dir.Read("d/c.txt"), "c\n");
      EXPECT_EQ(dir.Read("d/e/deep.txt"), "deep\r\n");
      EXPECT_EQ(dir.Read("other.txt"), "untouched\r\n");
      EXPECT_EQ(dir.Read("list"), Nul(names));
      // The listing lines in the list's order.
      size_t at = 0;
      for (const std::string& line :
           {"(" + dir.path() + "/new^Jline.txt)", std::string("C:\\-DASH.TXT"),
            std::string("C:\\D\\C.TXT")}) {
        size_t next = r.err.find(line, at);
        EXPECT_NE(next, std::string::npos) << line << "\n" << r.err;
        at = next;
      }
    }
  }
}

// Names that name nothing a host path can be: each reported, the others
// converted, and the exit status says so; under --check as well.
TEST(NamesListE2eTest, ANameTheHostCannotGiveFailsAloneAndTheRunGoesOn) {
  for (bool check : {false, true}) {
    SCOPED_TRACE(check ? "--check" : "in place");
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    dir.Write("b.txt", "b\r\n");
    std::vector<std::string> args = {"/cr", "--quiet", "--files0-from=-"};
    if (check) args.push_back("--check");
    RunResult r = RunIn(
        dir, args,
        Nul({"a.txt", "", "/nowhere/at/all.txt", "nope*.txt", "b.txt"}));
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("zarnel: name 2 of the list on standard input is "
                         "empty\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zarnel: /nowhere/at/all.txt "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("zarnel: nope*.txt: No such file or directory\n"),
              std::string::npos)
        << r.err;
    if (check) {
      EXPECT_EQ(r.out, "a.txt: 1\nb.txt: 1\n");
      EXPECT_EQ(dir.Read("b.txt"), "b\r\n");
    } else {
      EXPECT_EQ(dir.Read("a.txt"), "a\n");
      EXPECT_EQ(dir.Read("b.txt"), "b\n") << "the run stopped at a bad name";
    }
  }
}

// More names than one batch holds, with a walk: every file once, in order.
TEST(NamesListE2eTest, AListLongerThanABatchIsTakenWhole) {
  TempDir dir;
  std::vector<std::string> names;
  std::string expected;
  for (int i = 0; i < 9000; ++i) {
    std::string name = std::string("f").append(std::to_string(i));
    dir.Write(name, "x\r\n");
    names.push_back(name);
    expected += name + ": 1\n";
  }
  std::filesystem::create_directories(dir.path() + "/t/u");
  dir.Write("t/u/w.txt", "w\r\n");
  names.push_back("t");
  expected += "t/u/w.txt: 1\n";
  dir.Write("list", Nul(names));
  RunResult check = RunIn(
      dir, {"--check", "--recursive", "--files0-from", "list", "/cr"});
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_TRUE(check.out == expected);
  RunResult convert =
      RunIn(dir, {"--quiet", "--recursive", "--files0-from=list", "/cr"});
  EXPECT_EQ(convert.exit_code, 0) << convert.err;
  EXPECT_EQ(convert.err, "");
  EXPECT_EQ(dir.Read("f8999"), "x\n");
  EXPECT_EQ(dir.Read("t/u/w.txt"), "w\n");
}

// --check --null: each line the path's raw bytes, a NUL, the count; names
// that the escaped form shows alike come apart, and a list's names come
// back as they were read.
TEST(NamesListE2eTest, NullLinesGiveBackEveryNameAsRead) {
  const std::vector<std::string> names = {
      "new\nline.txt", "new^Jline.txt", "bad\x9bname.txt", "bad<9B>name.txt",
      "x.txt: 1",      "-dash.txt",     "caf\xc3\xa9.txt"};
  TempDir dir;
  for (size_t i = 0; i < names.size(); ++i)
    dir.Write(names[i], std::string(i + 1, '\r'));
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i)
    expected += names[i] + '\0' + std::to_string(i + 1) + '\n';
  RunResult listed = RunIn(dir, {"--check", "--null", "--files0-from=-", "/cr"},
                           Nul(names));
  EXPECT_EQ(listed.exit_code, 1) << listed.err;
  EXPECT_TRUE(listed.out == expected) << listed.out;
  std::vector<std::string> args = {"--check", "--null", "/cr", "--"};
  args.insert(args.end(), names.begin(), names.end());
  RunResult named = RunIn(dir, args);
  EXPECT_TRUE(named.out == expected) << named.out;
  // The escaped form stays, with its ambiguity.
  RunResult escaped = RunIn(dir, {"--check", "--files0-from=-", "/cr"},
                            Nul({names[0], names[1], names[4]}));
  EXPECT_EQ(escaped.out, "new^Jline.txt: 1\nnew^Jline.txt: 2\nx.txt: 1: 5\n");
  RunResult input = RunIn(dir, {"--check", "--null", "/cr"}, "a\r\n");
  EXPECT_TRUE(input.out == std::string("(standard input)\0" "1\n", 19));
  RunResult alone = RunIn(dir, {"--null", "/cr", names[5]});
  EXPECT_EQ(alone.exit_code, 1);
  EXPECT_NE(alone.err.find("--null goes with --check"), std::string::npos);
}

TEST(NamesListE2eTest, AListBesideNamesOrOneThatCannotBeReadIsRefused) {
  TempDir dir;
  dir.Write("a.txt", "a\r\n");
  dir.Write("list", Nul({"a.txt"}));
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : {
           Case{{"--files0-from=list", "/cr", "a.txt"}, "takes no names"},
           Case{{"--files0-from=missing", "/cr"}, "missing: No such file"},
           Case{{"/cr", "--files0-from"}, "--files0-from takes a file"},
       }) {
    RunResult r = RunIn(dir, c.args);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a\r\n");
  }
  // An empty list is nothing to do, never standard input to check.
  RunResult empty = RunIn(dir, {"--check", "--files0-from=-", "/cr"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

}  // namespace
}  // namespace zarnel::e2e
