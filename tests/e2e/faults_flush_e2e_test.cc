// What is promised on power loss, seen in the order of the real program's
// system calls (a library preloaded into it logs every flush and rename):
// a new file is on the disk before it takes the input's name, and its
// directory after.
#include <gtest/gtest.h>
#include <sys/vfs.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// A directory on a disk that outlives a power loss (in memory nothing is
// flushed at all): the build tree, else /var/tmp.
std::string OnADisk() {
  constexpr long kTmpfs = 0x01021994, kRamfs = 0x858458f6;
  for (std::string where : {fs::path(ZARNEL_BINARY).parent_path().string(),
                             std::string("/var/tmp")}) {
    struct statfs st;
    if (statfs(where.c_str(), &st) == 0 && long(st.f_type) != kTmpfs &&
        long(st.f_type) != kRamfs)
      return where;
  }
  return {};
}

std::string Crlf(int lines, int seed) {
  std::string s;
  for (int i = 0; i < lines; ++i)
    s += "line " + std::to_string(seed + i) + "\r\n";
  return s;
}

// Every new file that took a name was flushed (fsync of it, or syncfs of
// its disk) before it did, and every directory a name changed in was
// flushed after its last change and before the end.
TEST(FlushE2eTest, NewFilesReachTheDiskBeforeTheirNamesAndDirectoriesAfter) {
  std::string disk = OnADisk();
  if (disk.empty()) GTEST_SKIP() << "no directory on a disk here";
  constexpr int kFiles = 6;
  struct Way {
    const char* what;
    std::vector<std::string> args;
    int converted;  // files named, each exchanged once
  };
  const Way ways[] = {
      {"a batch held back for one flush", {"*.txt", "/cr"}, kFiles},
      {"the Unix form", {"--in-place", "/cr", "f0.txt", "f3.txt", "f5.txt"}, 3},
      {"workers ahead", {"*.txt", "/cr", "--jobs=3"}, kFiles},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    TempDir dir(disk);
    for (int f = 0; f < kFiles; ++f)
      dir.Write(std::string("f").append(std::to_string(f)).append(".txt"),
                Crlf(200, f * 1000));
    std::string log = dir.path() + ".flushes";
    RunOptions o;
    o.args = way.args;
    o.cwd = dir.path();
    o.stdin_from_devnull = true;
    // AddressSanitizer wants to come first, before the preloaded library.
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()},
             {"LD_PRELOAD", ZARNEL_FLUSH_LOG},
             {"ZARNEL_FLUSH_LOG_TO", log},
             {"ASAN_OPTIONS", (asan && *asan ? std::string(asan) + ":" : "") +
                                  "verify_asan_link_order=0"}};
    RunResult r = RunZarnel(o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    std::istringstream lines(ReadAll(log));
    std::remove(log.c_str());
    std::set<std::string> flushed, disks_flushed, dirs_unflushed;
    int named = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string what, id, in;
      words >> what >> id >> in;
      if (what == "fsync") {
        flushed.insert(id);
        dirs_unflushed.erase(id);
      } else if (what == "syncfs") {
        disks_flushed.insert(id);
      } else if (what == "exchange" || what == "rename") {
        std::string dev = id.substr(0, id.find(':'));
        dirs_unflushed.insert(in);
        // A move of a new file aside, under a name of the run's own, is
        // no name of the user's: only exchanges give the input's name.
        if (what != "exchange") continue;
        ++named;
        EXPECT_TRUE(flushed.count(id) || disks_flushed.count(dev))
            << "the new file " << id << " took its name unflushed";
      }
    }
    EXPECT_EQ(named, way.converted) << "exchanges logged";
    EXPECT_TRUE(dirs_unflushed.empty())
        << *dirs_unflushed.begin() << " not flushed after its last change";
  }
}

}  // namespace
}  // namespace zarnel::e2e
