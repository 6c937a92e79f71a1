// The real binary with --jobs: several files at once give the files, the
// lines and their order of one at a time, and stop where it stops.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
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

// A file refused in the middle of the Unix form: it is reported with its
// host path and stays as it was, every later file is converted, and the run
// ends with the file's code, under --jobs=8 as one at a time.
TEST(JobsE2eTest, AFailureInTheMiddleIsReportedAndTheRunGoesOn) {
  TempDir one, eight;
  MakeTree(one);
  MakeTree(eight);
  Shot before = Snapshot(one.path());
  for (const TempDir* d : {&one, &eight})
    chmod((d->path() + "/dir20/f10.txt").c_str(), 0444);
  RunResult a = RunJobs(one, "1");
  RunResult b = RunJobs(eight, "8");
  EXPECT_EQ(a.exit_code, 5) << a.err;
  EXPECT_EQ(b.exit_code, a.exit_code);
  EXPECT_EQ(Masked(b.err, eight), Masked(a.err, one));
  EXPECT_NE(a.err.find("zarnel: ./dir20/f10.txt: Read-only file (no write "
                       "permission at all), not converted\n"),
            std::string::npos)
      << a.err;
  EXPECT_NE(a.err.find(", 1 failed\n"), std::string::npos) << a.err;
  Shot sa = Snapshot(one.path()), sb = Snapshot(eight.path());
  EXPECT_TRUE(sb.files == sa.files);
  EXPECT_EQ(sa.temps, 0);
  EXPECT_EQ(sb.temps, 0);
  const std::string& refused = sa.files["dir20/f10.txt"];
  const std::string& was = before.files["dir20/f10.txt"];
  EXPECT_EQ(refused.substr(refused.find(' ')), was.substr(was.find(' ')));
  int later_changed = 0;
  for (const auto& [name, what] : before.files) {
    bool later = name.rfind("dir", 0) == 0 && std::stoi(name.substr(3)) > 20;
    if (later && what.find('\r') != std::string::npos)
      later_changed += sa.files[name] != what ? 1 : 0;
  }
  EXPECT_GT(later_changed, 400);
}

// The DOS form: one name a run, converted in place, here the tree's
// directory d named as a directory, as every file or as its .txt files.
RunResult RunDosForm(const TempDir& dir, int d, const std::string& jobs) {
  const char* patterns[] = {"", "/*.*", "/*.txt"};
  RunOptions o;
  o.cwd = dir.path();
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  o.args = {"dir" + std::to_string(d) + patterns[d % 3], "/cr"};
  if (!jobs.empty()) o.args.push_back("--jobs=" + jobs);
  o.stdin_from_devnull = true;
  o.timeout_seconds = 60;
  return RunZarnel(o);
}

// A file of directory d named in a run's lines (listed, skipped or
// refused): by its DOS name or, for an alias, by its host name.
bool Named(const std::string& err, int d, const std::string& name) {
  std::string dos = "\\DIR" + std::to_string(d) + "\\" + name;
  for (char& c : dos) c = char(std::toupper(static_cast<unsigned char>(c)));
  for (size_t at = err.find(dos); at != std::string::npos;
       at = err.find(dos, at + 1)) {
    char next = at + dos.size() < err.size() ? err[at + dos.size()] : '\n';
    if (next == ' ' || next == '\r' || next == '\n') return true;
  }
  return err.find("/dir" + std::to_string(d) + "/" + name + ")") !=
         std::string::npos;
}

TEST(JobsE2eTest, DosFormEightAtOnceGiveTheFilesAndLinesOfOneAtATime) {
  TempDir one, eight;
  for (const TempDir* t : {&one, &eight}) {
    MakeTree(*t);
    t->Write("dir3/12345678.$$$", "left by a killed run\r\n");
  }
  std::string err_one, err_eight;
  for (int d = 0; d < 40; ++d) {
    RunResult a = RunDosForm(one, d, "");
    RunResult b = RunDosForm(eight, d, "8");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    EXPECT_EQ(b.exit_code, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    err_one += Masked(a.err, one);
    err_eight += Masked(b.err, eight);
  }
  EXPECT_EQ(err_eight, err_one);
  EXPECT_NE(err_one.find("is binary, skipped"), std::string::npos);
  EXPECT_NE(err_one.find("1 temporary file(s) in C:\\DIR3\\ skipped"),
            std::string::npos);
  EXPECT_NE(err_one.find("/Long name 32.text)"), std::string::npos);
  Shot sa = Snapshot(one.path()), sb = Snapshot(eight.path());
  EXPECT_EQ(sa.files.size(), 2000u);
  EXPECT_TRUE(sb.files == sa.files);
  EXPECT_EQ(sb.temps, 1);
  EXPECT_EQ(eight.Read("dir3/12345678.$$$"), "left by a killed run\r\n");
  EXPECT_EQ(eight.Read("dir0/f13.txt"), "");  // a lone CR
}

// A read-only file in the middle of a directory stops its batch: every
// file after it stays as it was, with --jobs=8 as one at a time, and no
// new file is left behind.
TEST(JobsE2eTest, DosFormAFailureInTheMiddleLeavesEveryLaterFileUnchanged) {
  // In the middle of the directory's order, a text holding CRs.
  const std::string kRefused = "f3.txt";
  TempDir one, eight;
  MakeTree(one);
  MakeTree(eight);
  Shot before = Snapshot(eight.path(), true);
  for (const TempDir* t : {&one, &eight})
    chmod((t->path() + "/dir20/" + kRefused).c_str(), 0444);
  RunResult a = RunDosForm(one, 20, "");
  RunResult b = RunDosForm(eight, 20, "8");
  ASSERT_NE(a.exit_code, 0);
  EXPECT_EQ(b.exit_code, a.exit_code);
  EXPECT_EQ(Masked(b.err, eight), Masked(a.err, one));
  EXPECT_NE(a.err.find("Read-only"), std::string::npos) << a.err;
  Shot sa = Snapshot(one.path()), sb = Snapshot(eight.path(), true);
  EXPECT_TRUE(Snapshot(eight.path()).files == sa.files);
  EXPECT_EQ(sa.temps, 0);
  EXPECT_EQ(sb.temps, 0);
  int later = 0, later_with_cr = 0, earlier_changed = 0;
  for (const auto& [path, what] : before.files) {
    if (!path.starts_with("dir20/") || path == "dir20/" + kRefused) continue;
    if (!Named(a.err, 20, path.substr(6))) {
      ++later;
      later_with_cr += what.find('\r') != std::string::npos ? 1 : 0;
      EXPECT_EQ(sb.files[path], what) << path;
    } else if (what.find('\r') != std::string::npos) {
      earlier_changed += sb.files[path] != what ? 1 : 0;
    }
  }
  EXPECT_GT(later_with_cr, 5);
  EXPECT_GT(earlier_changed, 5);
  EXPECT_LT(later, 50);
}

// The threads of this process's one stopped child, or -1.
int ThreadsOfStoppedChild() {
  for (auto& e : fs::directory_iterator("/proc")) {
    std::string pid = e.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])))
      continue;
    std::string stat = ReadAll(e.path().string() + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 ||
        ppid != long(getpid()) || state != 'T')
      continue;
    int n = 0;
    for (auto& t : fs::directory_iterator(e.path() / "task")) {
      (void)t;
      ++n;
    }
    return n;
  }
  return -1;
}

// Fewer files than workers asked for: no thread without a file, and one
// file is converted on the main thread alone, the Unix form as the DOS
// form, with the default worker count or a named one. On a RAM disk, where
// nothing is flushed: a flush of several files has helpers of its own.
TEST(JobsE2eTest, NoMoreWorkersThanFiles) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no RAM disk";
  struct Case {
    std::vector<std::string> args;
    int files;
    int most_threads;
  } cases[] = {
      {{"--in-place", "/cr", "f0.txt"}, 1, 1},
      {{"--jobs=8", "--in-place", "/cr", "f0.txt"}, 1, 1},
      {{"--jobs=8", "--in-place", "/cr", "f0.txt", "f1.txt", "f2.txt"}, 3, 4},
      {{"--jobs=8", "--recursive", "/cr", "."}, 2, 3},
      {{"f0.txt", "/cr"}, 1, 1},
  };
  for (const Case& c : cases) {
    TempDir dir("/dev/shm");
    for (int i = 0; i < c.files; ++i)
      dir.Write(std::string("f").append(std::to_string(i)).append(".txt"),
                Crlf(5000, i));
    RunOptions o;
    o.cwd = dir.path();
    o.args = c.args;
    o.stdin_from_devnull = true;
    o.env = {{"ZARNEL_TEST_PAUSE", "before-commit#1"}};
    int threads = -1;
    o.at_pause = [&](int) { threads = ThreadsOfStoppedChild(); };
    RunResult r = RunZarnel(o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GE(threads, 1) << c.args[0];
    EXPECT_LE(threads, c.most_threads) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(dir.Read("f0.txt").find('\r'), std::string::npos);
  }
}

// --check counted by workers lists what one at a time lists, in its order,
// with the same skips and status, and writes nothing.
TEST(JobsE2eTest, CheckWithWorkersListsWhatOneAtATimeLists) {
  TempDir dir;
  MakeTree(dir);
  std::string big = Crlf(600000, 1);  // several reads of a worker
  dir.Write("dir3/f49.txt", big);
  Shot before = Snapshot(dir.path(), true);
  RunResult runs[2];
  const char* jobs[2] = {"1", "8"};
  for (int i = 0; i < 2; ++i) {
    RunOptions o;
    o.cwd = dir.path();
    o.args = {"--check", "--recursive", std::string("--jobs=") + jobs[i],
              "/cr", "."};
    o.stdin_from_devnull = true;
    o.timeout_seconds = 120;
    runs[i] = RunZarnel(o);
  }
  EXPECT_EQ(runs[0].exit_code, 1) << runs[0].err;
  EXPECT_EQ(runs[1].exit_code, 1) << runs[1].err;
  EXPECT_EQ(runs[1].out, runs[0].out);
  EXPECT_EQ(runs[1].err, runs[0].err);
  std::string line = "./dir3/f49.txt: " +
                     std::to_string(std::count(big.begin(), big.end(), '\r'));
  EXPECT_NE(runs[1].out.find(line + "\n"), std::string::npos) << line;
  EXPECT_NE(runs[0].err.find("is binary, skipped"), std::string::npos);
  EXPECT_TRUE(Snapshot(dir.path(), true).files == before.files);
}

}  // namespace
}  // namespace zarnel::e2e
