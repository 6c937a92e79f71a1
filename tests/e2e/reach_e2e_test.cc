// Every file a user can name is reached: deep trees, deep working
// directories, long command lines and names that end in a slash. Each run
// has its working directory inside the test's own tree and names only
// what lies in it; the drives are the program's own choice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

void WriteAll(const std::string& path, const std::string& text, int mode) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// No terminal and no ZARNEL_DRIVES: the drives of the default rule.
RunOptions Script(const std::string& cwd, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = cwd;
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  o.env = {{"ZARNEL_DRIVES", ""}};
  o.timeout_seconds = 10;
  return o;
}

TEST(ReachE2eTest, DeepJavaSourceConvertsFromAnywhereKeepingNameModeTime) {
  const std::string package =
      "projects/myrepository/src/main/java/com/example/orders/service/impl";
  const std::string file = "OrderServiceImplementation.java";
  TempDir top;
  const std::string home = top.path() + "/home/user";
  const std::string dir = home + "/" + package;
  fs::create_directories(dir);
  struct Case {
    std::string cwd;
    std::string word;
    std::string drives;  // ZARNEL_DRIVES; empty: the automatic drives
  } cases[] = {
      {dir, file, ""},
      {home + "/projects/myrepository",
       "src/main/java/com/example/orders/service/impl/" + file, ""},
      {top.path(), dir + "/" + file, ""},
      // Within an explicit map too deep a directory gets its own drive.
      {top.path(), dir + "/" + file, "C=" + top.path()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + ": " + c.word + " " + c.drives);
    WriteAll(dir + "/" + file, "class A {\r\n}\r\n", 0640);
    struct timespec times[2] = {{1700000000, 123456789},
                                {1700000000, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + file).c_str(), times, 0), 0);
    RunOptions o = Script(c.cwd, {c.word, "/cr"});
    o.env = {{"ZARNEL_DRIVES", c.drives}};
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadAll(dir + "/" + file), "class A {\n}\n");
    EXPECT_EQ(Names(dir), std::vector<std::string>{file});
    struct stat st {};
    ASSERT_EQ(stat((dir + "/" + file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  }
}

// Below a working directory whose DOS path is about 60 characters, two
// short names and the option all reach the program whole: the output is
// the named one, the input is never converted in place.
TEST(ReachE2eTest, DeepWorkingDirectoryKeepsEveryWordWhole) {
  TempDir top;
  const std::string parent =
      top.path() + "/dirname1/dirname2/dirname3/dirname4";
  const std::string deep = parent + "/dirname5";
  fs::create_directories(deep);
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string output;
  } cases[] = {
      {deep, {"/cr", "in.txt", "output.txt"}, "output.txt"},
      {parent, {"/cr", "dirname5/in.txt", "dirname5/out.txt"}, "out.txt"},
      {deep, {"in.txt", "output.txt", "/cr"}, "output.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
    fs::remove_all(deep);
    fs::create_directory(deep);
    WriteAll(deep + "/in.txt", "a\r\nb\r\n", 0644);
    RunResult r = RunZarnel(Script(c.cwd, c.args));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadAll(deep + "/in.txt"), "a\r\nb\r\n");
    EXPECT_EQ(ReadAll(deep + "/" + c.output), "a\nb\n");
    EXPECT_EQ(Names(deep), (std::vector<std::string>{"in.txt", c.output}));
  }
}

// What cannot be said in 127 characters even as the shortest DOS names is
// refused at start-up, naming the word, before anything is touched.
TEST(ReachE2eTest, CommandLineThatCannotFitIsRefusedUntouched) {
  TempDir top;
  WriteAll(top.path() + "/in.txt", "a\r\n", 0644);
  const std::string long_dir(140, 'n');
  struct Case {
    std::vector<std::string> args;
    std::string named;
  } cases[] = {
      {{"/cr", "in.txt", long_dir + "/out.txt"}, long_dir},
      {{"in.txt", long_dir + "/out.txt", "/cr"}, long_dir},
      {{"in.txt", "/" + std::string(130, 'c')}, std::string(130, 'c')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    RunResult r = RunZarnel(Script(top.path(), c.args));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(Has(r.err, "zarnel: ")) << r.err;
    EXPECT_TRUE(Has(r.err, c.named)) << r.err;
    EXPECT_TRUE(Has(r.err, "127")) << r.err;
    EXPECT_EQ(r.out, "");  // not even the banner: the program never ran
    EXPECT_EQ(ReadAll(top.path() + "/in.txt"), "a\r\n");
    EXPECT_EQ(Names(top.path()), std::vector<std::string>{"in.txt"});
  }
}

// A chain of directories "d" as deep as asked, made and removed through
// descriptors, since its path may be longer than the host takes at once.
class DeepChain {
 public:
  DeepChain(const std::string& top, int levels) : top_(top), levels_(levels) {
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < levels && fd >= 0; ++i) {
      mkdirat(fd, "d", 0755);
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      close(fd);
      fd = next;
    }
    if (fd >= 0) {
      int f = openat(fd, "f.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0) {
        made_ = write(f, "x\r\n", 3) == 3;
        close(f);
      }
      close(fd);
    }
  }
  ~DeepChain() {
    // Down once, then up through "..": each directory is removed from its
    // parent, a descriptor or two at a time.
    int fd = open(top_.c_str(), O_RDONLY | O_DIRECTORY);
    int depth = 0;
    while (fd >= 0) {
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      if (next < 0) break;
      close(fd);
      fd = next;
      ++depth;
    }
    if (fd < 0) return;
    unlinkat(fd, "f.txt", 0);
    for (; depth > 0; --depth) {
      int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY);
      close(fd);
      if (parent < 0) return;
      unlinkat(parent, "d", AT_REMOVEDIR);
      fd = parent;
    }
    close(fd);
  }
  bool made() const { return made_; }
  std::string Path() const {
    std::string p;
    for (int i = 0; i < levels_; ++i) p += "d/";
    return p + "f.txt";
  }

 private:
  std::string top_;
  int levels_;
  bool made_ = false;
};

TEST(ReachE2eTest, DeepPathsAreAnsweredAtOnce) {
  TempDir top;
  // 1,500 levels: longer than any DOS path, within what the host takes.
  {
    DeepChain chain(top.path(), 1500);
    ASSERT_TRUE(chain.made());
    RunResult r = RunZarnel(Script(top.path(), {chain.Path(), "/cr"}));
    ASSERT_FALSE(r.timed_out) << "no answer within 10 s";
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(ReadAll(top.path() + "/" + chain.Path()), "x\n");
  }
  // 3,000 levels: a path longer than the host takes in one name.
  {
    DeepChain chain(top.path(), 3000);
    ASSERT_TRUE(chain.made());
    RunResult r = RunZarnel(Script(top.path(), {chain.Path(), "/cr"}));
    ASSERT_FALSE(r.timed_out) << "no answer within 10 s";
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(Has(r.err, "too long")) << r.err;
    EXPECT_FALSE(Has(r.out + r.err, "not found")) << r.out << r.err;
  }
}

}  // namespace
}  // namespace zarnel::e2e
