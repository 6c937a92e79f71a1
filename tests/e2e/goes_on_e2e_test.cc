// The real binary over many files when some cannot be done: the Unix form
// reports each and goes on, the DOS form stops at the first.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// The run's own leftovers anywhere below dir.
int TempFiles(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    n += e.path().string().ends_with(".$$$") ? 1 : 0;
  return n;
}

// chattr +i on path for the life of this, where the file system has it.
class Immutable {
 public:
  explicit Immutable(std::string path) : path_(std::move(path)) {
    set_ = std::system(("chattr +i '" + path_ + "' 2>/dev/null").c_str()) == 0;
  }
  ~Immutable() {
    if (set_ && std::system(("chattr -i '" + path_ + "'").c_str()) != 0)
      ADD_FAILURE() << "chattr -i " << path_ << " failed";
  }
  bool set() const { return set_; }

 private:
  std::string path_;
  bool set_ = false;
};

// Every kind of file that cannot be done, among files that can, named one
// by one, walked, and with any number of workers: each refused file is
// named with its host path and reason and stays as it was, every other
// one is converted, and the exit status is the first failure's code (every
// name is found before the first file is converted: a missing one is first).
TEST(GoesOnE2eTest, TheUnixFormReportsEachFileNotDoneAndGoesOn) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int code;
  };
  for (const Case& c : std::vector<Case>{
           {"named", {"--in-place", "/cr", "t/a.txt", "t/b.txt", "t/c.txt",
                      "t/gone.txt", "t/d.txt", "t/e.txt", "t/f.txt"}, 1},
           {"named, eight workers",
            {"--in-place", "--jobs=8", "/cr", "t/a.txt", "t/b.txt", "t/c.txt",
             "t/gone.txt", "t/d.txt", "t/e.txt", "t/f.txt"},
            1},
           {"walked", {"--recursive", "--jobs=1", "/cr", "t"}, 5},
           {"walked, eight workers", {"--recursive", "--jobs=8", "/cr", "t"},
            5},
       }) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directory(dir.path() + "/t");
    for (const char* f : {"t/a.txt", "t/c.txt", "t/e.txt", "t/f.txt"})
      dir.Write(f, "x\r\n");
    dir.Write("t/b.txt", "read-only\r\n", 0444);
    dir.Write("t/d.txt", "immutable\r\n");
    // A dangling link, named by the shell's expansion of t/*.txt.
    fs::create_symlink("nowhere", dir.path() + "/t/gone.txt");
    Immutable immutable(dir.path() + "/t/d.txt");
    RunResult r = RunZarnel(InDir(dir, c.args));
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    for (const char* f : {"t/a.txt", "t/c.txt", "t/e.txt", "t/f.txt"})
      EXPECT_EQ(dir.Read(f), "x\n") << f << "\n" << r.err;
    EXPECT_EQ(dir.Read("t/b.txt"), "read-only\r\n");
    EXPECT_TRUE(Has(r.err, "zarnel: t/b.txt: Read-only file (no write "
                           "permission at all), not converted\n"))
        << r.err;
    if (immutable.set()) {
      EXPECT_EQ(dir.Read("t/d.txt"), "immutable\r\n");
      EXPECT_TRUE(
          Has(r.err, "zarnel: t/d.txt: Operation not permitted, not converted"))
          << r.err;
    }
    bool named = c.args[0] == "--in-place";
    if (named) {
      EXPECT_TRUE(Has(r.err, "file C:\\T\\GONE.TXT not found!"));
    }
    size_t failed = (named ? 2 : 1) + (immutable.set() ? 1 : 0);
    size_t converted = immutable.set() ? 4 : 5;
    EXPECT_TRUE(Has(r.err, "\nzarnel: " + std::to_string(converted) +
                               " converted, 0 unchanged, 0 skipped, " +
                               std::to_string(failed) + " failed\n"))
        << r.err;
    EXPECT_EQ(TempFiles(dir), 0);
  }
}

// Quiet, the lines of the files not done still show, and nothing else.
TEST(GoesOnE2eTest, QuietShowsOnlyTheFilesNotDone) {
  TempDir dir;
  dir.Write("a.txt", "x\r\n");
  dir.Write("b.txt", "y\r\n", 0444);
  RunResult r = RunZarnel(
      InDir(dir, {"--in-place", "--quiet", "/cr", "a.txt", "b.txt", "c.txt"}));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err,
            "file C:\\C.TXT not found!\n"
            "zarnel: b.txt: Read-only file (no write permission at all), not "
            "converted\n");
  EXPECT_EQ(dir.Read("a.txt"), "x\n");
}

// The DOS form keeps its rule on a disk that holds replacements back for
// one flush, as on one that does each at once: the first file that cannot
// be done ends the run, and no later file is replaced.
TEST(GoesOnE2eTest, TheDosFormStopsAtTheFirstAndReplacesNothingAfterIt) {
  TempDir dir;
  fs::create_directory(dir.path() + "/t");
  for (int i = 10; i < 50; ++i)
    dir.Write("t/f" + std::to_string(i) + ".txt", "x\r\n");
  Immutable immutable(dir.path() + "/t/f30.txt");
  if (!immutable.set()) GTEST_SKIP() << "no immutable files here";
  RunResult r = RunZarnel(InDir(dir, {"t/*.txt", "/cr"}));
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_TRUE(Has(r.err, "/t/f30.txt: Operation not permitted")) << r.err;
  int after = 0;
  for (int i = 10; i < 50; ++i) {
    std::string name = "f" + std::to_string(i) + ".txt";
    bool listed = Has(r.err, "C:\\T\\F" + std::to_string(i) + ".TXT\n");
    if (!listed) ++after;
    EXPECT_EQ(dir.Read("t/" + name), listed ? "x\n" : "x\r\n") << name;
  }
  EXPECT_GT(after, 1);
  EXPECT_EQ(TempFiles(dir), 0);
}

// Files below dir still holding a CR.
int WithCr(const TempDir& dir) {
  int n = 0;
  for (auto& e : fs::recursive_directory_iterator(dir.path()))
    if (e.is_regular_file() && Has(dir.Read(fs::relative(e.path(), dir.path())),
                                   "\r"))
      ++n;
  return n;
}

// A tree wider than the descriptors a run may have, under the usual limit
// and a small one: every file is reached and converted (or counted), one
// at a time and with workers, and nothing is left beside them.
TEST(GoesOnE2eTest, AWideTreeIsDoneWithinFewDescriptors) {
  TempDir dir;
  constexpr int kDirs = 1500;
  auto fill = [&] {
    for (int i = 0; i < kDirs; ++i)
      dir.Write("t/d" + std::to_string(i) + "/f.txt", "x\r\n");
  };
  for (int i = 0; i < kDirs; ++i)
    fs::create_directories(dir.path() + "/t/d" + std::to_string(i));
  struct Case {
    rlim_t limit;
    const char* jobs;
    bool check;
  };
  for (const Case& c : std::vector<Case>{{1024, "--jobs=1", false},
                                         {1024, "--jobs=8", false},
                                         {1024, "--jobs=8", true},
                                         {64, "--jobs=8", false}}) {
    SCOPED_TRACE(std::to_string(c.limit) + " " + c.jobs +
                 (c.check ? " --check" : ""));
    fill();
    RunOptions o = InDir(dir, {"--recursive", c.jobs, "/cr", "t"});
    if (c.check) o.args.insert(o.args.begin(), "--check");
    o.timeout_seconds = 120;
    o.before_exec = [limit = c.limit] {
      struct rlimit r = {limit, 4096};
      setrlimit(RLIMIT_NOFILE, &r);
    };
    RunResult r = RunZarnel(o);
    std::string end = r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
    EXPECT_EQ(r.exit_code, c.check ? 1 : 0) << end;
    std::string tally = std::to_string(kDirs) +
                        (c.check ? " to convert" : " converted") +
                        ", 0 unchanged, 0 skipped, 0 failed\n";
    EXPECT_TRUE(Has(r.err, tally)) << end;
    EXPECT_EQ(WithCr(dir), c.check ? kDirs : 0);
    EXPECT_EQ(TempFiles(dir), 0);
  }
}

}  // namespace
}  // namespace zarnel::e2e
