// The real binary with --jobs: several files at once give the files, the
// lines and their order of one at a time, and stop where it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// Every file below dir: its mode, modification time and bytes; the
// program's own temporary files counted apart.
struct Shot {
  std::map<std::string, std::string> files;
  int temps = 0;
};

Shot Snapshot(const std::string& dir, bool times = false) {
  Shot shot;
  for (auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string name = e.path().filename().string();
    if (name.ends_with(".$$$")) {
      ++shot.temps;
      continue;
    }
    struct stat st {};
    lstat(e.path().c_str(), &st);
    shot.files[fs::relative(e.path(), dir).string()] =
        std::to_string(st.st_mode) + " " +
        (times ? std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + " "
               : "") +
        ReadAll(e.path().string());
  }
  return shot;
}

// The seconds and the directory of the run, which differ between runs.
std::string Masked(std::string text, const TempDir& dir) {
  for (size_t at; (at = text.find(dir.path())) != std::string::npos;)
    text.replace(at, dir.path().size(), "DIR");
  return std::regex_replace(text, std::regex("[0-9]+\\.[0-9]+ seconds"),
                            "S seconds");
}

std::string Crlf(size_t bytes, int seed) {
  std::string s;
  while (s.size() < bytes) s += "line " + std::to_string(seed++) + "\r\n";
  s.resize(bytes);
  return s;
}

// 2,000 files in 40 directories: texts of many sizes (empty, one CR, the
// count's boundaries, more than a worker reads at once), binaries, UTF-16
// texts with their mark, names that are no DOS names.
void MakeTree(const TempDir& dir) {
  const size_t sizes[] = {0, 1, 2, 1023, 1024, 1025, 4096, 2048, 70000};
  int n = 0;
  for (int d = 0; d < 40; ++d) {
    std::string sub = "dir" + std::to_string(d);
    fs::create_directories(dir.path() + "/" + sub);
    for (int f = 0; f < 50; ++f, ++n) {
      std::string name = sub + "/f" + std::to_string(f) + ".txt";
      if (n % 97 == 5) {
        dir.Write(name, std::string("bin\0\r\n", 6) + Crlf(100, n));
      } else if (n % 101 == 7) {
        dir.Write(name, std::string("\xff\xfe" "a\0\r\0\n\0", 8));
      } else if (n % 89 == 3) {
        dir.Write(sub + "/Long name " + std::to_string(f) + ".text",
                  Crlf(500, n));
      } else if (n % 211 == 1) {
        dir.Write(name, Crlf(300000, n));
      } else if (n % 13 == 0) {
        dir.Write(name, "\r");
      } else {
        dir.Write(name, Crlf(sizes[n % 9], n));
      }
    }
  }
}

RunResult RunJobs(const TempDir& dir, const std::string& jobs) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = {"--recursive", "--jobs=" + jobs, "/cr", "."};
  o.stdin_from_devnull = true;
  o.timeout_seconds = 120;
  return RunZarnel(o);
}

TEST(JobsE2eTest, EightAtOnceGiveTheFilesAndLinesOfOneAtATime) {
  TempDir one, eight;
  MakeTree(one);
  MakeTree(eight);
  RunResult a = RunJobs(one, "1");
  RunResult b = RunJobs(eight, "8");
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(b.exit_code, 0) << b.err;
  EXPECT_EQ(Masked(b.err, eight), Masked(a.err, one));
  EXPECT_EQ(b.out, a.out);
  EXPECT_NE(a.err.find("is binary, skipped"), std::string::npos);
  EXPECT_NE(a.err.find("/Long name 32.text)"), std::string::npos);
  Shot sa = Snapshot(one.path()), sb = Snapshot(eight.path());
  EXPECT_EQ(sa.files.size(), 2000u);
  EXPECT_TRUE(sb.files == sa.files);
  EXPECT_EQ(sb.temps, 0);
  EXPECT_EQ(one.Read("dir0/f13.txt"), "");  // a lone CR
}

// A file refused in the middle: every later file stays as it was, under
// --jobs=8 as one at a time, though workers had converted some of them.
TEST(JobsE2eTest, AFailureInTheMiddleLeavesEveryLaterFileUnchanged) {
  TempDir one, eight;
  MakeTree(one);
  MakeTree(eight);
  Shot before = Snapshot(one.path(), true);
  for (const TempDir* d : {&one, &eight})
    chmod((d->path() + "/dir20/f10.txt").c_str(), 0444);
  RunResult a = RunJobs(one, "1");
  RunResult b = RunJobs(eight, "8");
  ASSERT_NE(a.exit_code, 0);
  EXPECT_EQ(b.exit_code, a.exit_code);
  EXPECT_EQ(Masked(b.err, eight), Masked(a.err, one));
  EXPECT_NE(a.err.find("Read-only"), std::string::npos) << a.err;
  Shot sa = Snapshot(one.path(), true), sb = Snapshot(eight.path());
  EXPECT_TRUE(sb.files == Snapshot(one.path()).files);
  // As one at a time: nothing beside the refused file, nor anywhere else.
  EXPECT_EQ(sb.temps, sa.temps);
  int later_same = 0, earlier_changed = 0;
  for (const auto& [name, what] : before.files) {
    bool later = name > "dir20/f10.txt" && name.rfind("dir", 0) == 0 &&
                 std::stoi(name.substr(3)) >= 20;
    if (name.starts_with("dir20/")) later = name > "dir20/f10.txt";
    if (later) later_same += sa.files[name] == what ? 1 : 0;
    if (!later && what.find('\r') != std::string::npos)
      earlier_changed += sa.files[name] != what ? 1 : 0;
  }
  EXPECT_GT(later_same, 900);
  EXPECT_GT(earlier_changed, 400);
}

}  // namespace
}  // namespace zarnel::e2e
