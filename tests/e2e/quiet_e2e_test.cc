// The real binary's --quiet rule, one kind of line at a time: what is only
// chatter or a skip by rule goes; every line about a file not done as
// asked stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

// Runs the binary twice for each case, without and with --quiet, and looks for one piece of text
// in what it says. The plain run must always show the text, which proves that the case really
// provokes the line; the quiet run must show it only if shown_quiet is set. Each run gets a new
// directory filled by make, since a conversion in place would leave the second run other files
// than the first. A case with a pause also has meanwhile change that directory while the binary is
// stopped.
struct Case {
  const char* what;
  std::function<void(const TempDir&)> make;
  std::vector<std::string> args;  // --quiet goes in front
  std::string line;               // a part of the line looked for
  bool shown_quiet;
  // Another program's change while the run is stopped at this point.
  const char* pause = nullptr;
  // Must be set wherever pause is: the handler calls it unchecked, and an empty std::function
  // throws.
  std::function<void(const TempDir&)> meanwhile = nullptr;
};

void Texts(const TempDir& dir) {
  dir.Write("a.txt", "a\r\n");
  dir.Write("b.txt", "b\r\n");
}

void WithBinary(const TempDir& dir) {
  Texts(dir);
  // The length is given because of the NUL: without it the string would end after the x.
  dir.Write("bin.dat", std::string("x\0\r\n", 4));
}

TEST(QuietE2eTest, EachKindOfLineShowsOrHidesByTheRule) {
  // The same words can fall on both sides of the rule: "is binary, skipped" goes quiet in a batch
  // or a directory but stays when the file was the only one named.
  std::vector<Case> cases = {
      {"banner", Texts, {"a.txt", "/cr"}, "Verstion", false},
      {"listing line", Texts, {"a.txt", "/cr"}, "A.TXT", false},
      {"count and seconds", Texts, {"a.txt", "/cr"}, "bytes converted", false},
      {"summary", Texts, {"--in-place", "/cr", "a.txt", "b.txt"},
       "zarnel: 2 converted", false},
      {"a binary in a batch", WithBinary,
       {"--in-place", "/cr", "a.txt", "bin.dat"}, "is binary, skipped", false},
      {"a binary in a directory", WithBinary, {".", "/cr"},
       "is binary, skipped", false},
      {"temporary files", [](const TempDir& d) {
         Texts(d);
         d.Write("12345678.$$$", "t\r\n");
       }, {".", "/cr"}, "temporary file(s)", false},
      {"a name met again", Texts, {"--in-place", "/cr", "a.txt", "a.txt"},
       "is the same file as", false},
      {"a name not found", Texts, {"--in-place", "/cr", "a.txt", "gone.txt"},
       "not found!", true},
      {"a file that failed", [](const TempDir& d) {
         Texts(d);
         d.Write("ro.txt", "r\r\n", 0444);
       }, {"--in-place", "/cr", "a.txt", "ro.txt"}, "not converted", true},
      {"other names keep the old text", [](const TempDir& d) {
         Texts(d);
         // h.txt is not among the arguments, so it is the name left with the old text. A failed
         // ASSERT leaves only this lambda, and the run still follows.
         ASSERT_EQ(link((d.path() + "/a.txt").c_str(),
                        (d.path() + "/h.txt").c_str()), 0);
       }, {"--in-place", "/cr", "a.txt"}, "other name keeps the old text",
       true},
      {"an output kept", [](const TempDir& d) {
         Texts(d);
         d.Write("out.txt", "old");
       }, {"--no-clobber", "a.txt", "out.txt", "/cr"}, "already exists, kept",
       true},
      {"a binary named alone", WithBinary, {"bin.dat", "/cr"},
       "is binary, skipped", true},
      {"metadata another program changed, kept", Texts,
       {"--in-place", "--jobs=1", "/cr", "a.txt"},
       "changed by another program during the conversion; kept", true,
       "before-exchange", [](const TempDir& d) {
         // Only the mode changes, not the text, which makes this a change of metadata.
         ASSERT_EQ(chmod((d.path() + "/a.txt").c_str(), 0600), 0);
       }},
  };
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (quiet ? ", quiet" : ""));
      TempDir dir;
      c.make(dir);
      RunOptions o;
      o.cwd = dir.path();
      o.args = c.args;
      if (quiet) o.args.insert(o.args.begin(), "--quiet");
      o.stdin_from_devnull = true;
      o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
      if (c.pause) {
        o.env.push_back({"ZARNEL_TEST_PAUSE", c.pause});
        // Capturing by reference works because c and dir both outlive the RunZarnel call below.
        o.at_pause = [&](int) { c.meanwhile(dir); };
      }
      RunResult r = RunZarnel(o);
      ASSERT_FALSE(r.timed_out);
      std::string said = r.out + r.err;
      bool shown = said.find(c.line) != std::string::npos;
      // For the banner this expects true, then false under --quiet; for "not found!" it expects
      // true both times.
      EXPECT_EQ(shown, !quiet || c.shown_quiet) << said;
    }
  }
}

}  // namespace
}  // namespace zarnel::e2e
