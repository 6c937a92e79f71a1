// The real binary run many times at once over a tree, as
// `find -print0 | xargs -0 -P N -n 1 zarnel /cr` runs it: every file right,
// nothing left behind, and the screens of all runs readable line by line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

struct Original {
  std::string text;
  mode_t mode;
  timespec mtime;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Varied texts: long and short, lone CRs and LFs, a Ctrl-Z inside (data in
// a named file), some large enough to be read in several blocks.
std::string TextFor(int k) {
  std::string text;
  int lines = k % 9 == 0 ? 6000 : 1 + k % 40;
  for (int j = 0; j < lines; ++j) {
    text += "file " + std::to_string(k) + " line " + std::to_string(j);
    text += j % 11 == 5 ? "\r" : j % 13 == 7 ? "\n" : "\r\n";
  }
  if (k % 5 == 0) text += "\x1a tail\r\n";
  return text;
}

TEST(ScaleE2eTest, ParallelRunsOverATreeConvertEveryFileAndKeepLinesWhole) {
  TempDir dir;
  const std::string tree = dir.path() + "/tree";
  std::map<std::string, Original> files;  // by host path
  const mode_t modes[] = {0644, 0600, 0640, 0755};
  int k = 0;
  for (int d = 0; d < 6; ++d) {
    for (int e = 0; e < 5; ++e) {
      std::string sub =
          "tree/d" + std::to_string(d) + "/e" + std::to_string(e) + "/";
      fs::create_directories(dir.path() + "/" + sub);
      for (int f = 0; f < 10; ++f, ++k) {
        // Every third name needs an alias, so its line names the host too.
        std::string name = std::to_string(f);
        name = f % 3 == 0 ? "Long Name " + name + ".text" : "f" + name + ".txt";
        Original o{
            TextFor(k), modes[k % 4], {1'600'000'000 + k, 123'456'789 + k}};
        std::string path = dir.Write(sub + name, o.text, o.mode);
        timespec times[2] = {o.mtime, o.mtime};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        files[path] = o;
      }
    }
  }

  // One run alone shows the lines every run begins with.
  dir.Write("alone.txt", "x\r\n");
  RunOptions alone;
  alone.cwd = dir.path();
  alone.args = {"alone.txt", "/cr"};
  alone.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  RunResult single = RunZarnel(alone);
  ASSERT_EQ(single.exit_code, 0) << single.err;
  std::vector<std::string> banner = Lines(single.err);
  ASSERT_EQ(banner.size(), 6u) << single.err;
  ASSERT_EQ(banner[4], "C:\\ALONE.TXT");
  banner.resize(4);

  const std::regex listing(
      R"(C:\\TREE\\D\d\\E\d\\([A-Z0-9~ ]{1,8}\.[A-Z]{1,3}) *(?: \((/.+)\))?)");
  const std::regex count(R"((\d+) bytes converted \d+\.\d seconds)");

  struct Case {
    const char* what;
    const char* screen;  // where the screens of all runs go
    bool converted;      // the tree holds the results of the case before
  };
  for (const Case& c : std::vector<Case>{
           {"one pipe", "2>&1 | cat > ../err", false},
           {"one log file", "2> ../err", true},
       }) {
    SCOPED_TRACE(c.what);
    std::string script =
        "cd tree && { find . -type f -print0 | xargs -0 -P 8 -n 1 \"$Z\" /cr; "
        "echo $? > ../status; } " +
        std::string(c.screen);
    std::string command = "cd '" + dir.path() + "' && ZARNEL_DRIVES=C='" +
                          dir.path() +
                          "' Z='" ZARNEL_BINARY "' setsid -w sh -c '" + script +
                          "' </dev/null >/dev/null 2>&1";
    // The drive map puts C: at dir while the runs work in tree below it.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(dir.Read("status"), "0\n");

    std::set<std::string> now;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (entry.is_regular_file()) now.insert(entry.path().string());
    }
    EXPECT_EQ(now.size(), files.size()) << "a file more or less in the tree";
    for (const auto& [path, o] : files) {
      std::string want = o.text;
      std::erase(want, '\r');
      EXPECT_EQ(dir.Read(path.substr(dir.path().size() + 1)), want) << path;
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 07777, o.mode) << path;
      EXPECT_EQ(st.st_mtim.tv_sec, o.mtime.tv_sec) << path;
      EXPECT_EQ(st.st_mtim.tv_nsec, o.mtime.tv_nsec) << path;
    }

    // Each line of the screens is whole: a line of the banner, the line of
    // one file, or the count of one file.
    std::map<std::string, int> banner_seen;
    std::set<std::string> listed;
    std::multiset<size_t> counted;
    std::vector<std::string> odd;
    for (const std::string& line : Lines(dir.Read("err"))) {
      std::smatch m;
      if (std::regex_match(line, m, listing)) {
        std::string host;
        if (m[2].matched) {
          host = m[2];
        } else {  // a plain 8.3 path: the host name in lower case
          host = line.substr(2);
          std::replace(host.begin(), host.end(), '\\', '/');
          std::transform(host.begin(), host.end(), host.begin(), ::tolower);
          host = dir.path() + host;
        }
        EXPECT_TRUE(listed.insert(host).second) << "listed twice: " << line;
      } else if (std::regex_match(line, m, count)) {
        counted.insert(std::stoul(m[1]));
      } else if (std::find(banner.begin(), banner.end(), line) !=
                 banner.end()) {
        ++banner_seen[line];
      } else {
        odd.push_back(line);
      }
    }
    EXPECT_EQ(odd, std::vector<std::string>{});
    std::set<std::string> paths;
    std::multiset<size_t> sizes;  // of each file before the run
    for (const auto& [path, o] : files) {
      paths.insert(path);
      size_t crs = std::count(o.text.begin(), o.text.end(), '\r');
      sizes.insert(o.text.size() - (c.converted ? crs : 0));
    }
    EXPECT_EQ(listed, paths);
    EXPECT_EQ(counted, sizes);
    std::map<std::string, int> banner_want;
    for (const std::string& line : banner) banner_want[line] += files.size();
    EXPECT_EQ(banner_seen, banner_want);
  }
}

}  // namespace
}  // namespace zarnel::e2e
