// The real binary under faults: full disks, refused access, vanishing
// inputs, broken standard output and signals at any moment. Whatever
// happens, the user's file or its whole converted text is there, and a
// failure never ends with exit code 0.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

constexpr int kNobody = 65534;

void WriteAll(const std::string& path, const std::string& text,
              int mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  chmod(path.c_str(), mode);
}

// Lines of letters of random length with CR LF, a few lone CRs and LFs;
// never a Ctrl-Z, which would end the input early.
std::string CrlfText(size_t bytes, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> length(0, 80), letter('a', 'z'),
      end(0, 19);
  std::string text;
  text.reserve(bytes + 90);
  while (text.size() < bytes) {
    for (int n = length(gen); n > 0; --n)
      text += static_cast<char>(letter(gen));
    int e = end(gen);
    text += e == 0 ? "\r" : e == 1 ? "\n" : "\r\n";
  }
  text.resize(bytes);
  return text;
}

std::string Without(const std::string& text, char gone) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != gone) out += c;
  }
  return out;
}

bool IsPrefix(const std::string& part, const std::string& whole) {
  return part.size() <= whole.size() &&
         whole.compare(0, part.size(), part) == 0;
}

std::string ReportPattern(int code) {
  char number[8];
  std::snprintf(number, sizeof number, "%03d", code);
  return std::string("Runtime error ") + number +
         " at [0-9A-F]{4}:[0-9A-F]{4}\\.";
}

// The report somewhere in a text (the screen).
bool HasReport(const std::string& text, int code) {
  return std::regex_search(text, std::regex(ReportPattern(code)));
}

// Standard output holds the report and nothing else.
bool IsReport(const std::string& text, int code) {
  return std::regex_match(text, std::regex(ReportPattern(code) + "\r\n"));
}

bool IsTempName(const std::string& name) {
  return std::regex_match(name, std::regex("[0-9]+\\.\\$\\$\\$"));
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveTemps(const std::string& dir) {
  for (const std::string& name : Entries(dir)) {
    if (IsTempName(name)) fs::remove(dir + "/" + name);
  }
}

// What an in-place conversion left of one file.
enum class Left { kOriginal, kConverted, kOnlyTemp };

struct Outcome {
  Left left = Left::kOriginal;
  bool temp = false;        // a temporary file is left beside it
  bool temp_whole = false;  // and it holds the whole converted text
};

// The original under its name, or the whole converted text under the name
// or the temporary name; never neither, never a mix, nothing else in dir
// but `extra` (and the old text under the temporary name, when a kill came
// between the exchange that put the converted text in place and the
// unlink of the old).
testing::AssertionResult NothingLost(const std::string& dir,
                                     const std::string& name,
                                     const std::string& original,
                                     const std::string& converted,
                                     Outcome* outcome,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> temps;
  bool have_name = false;
  for (const std::string& entry : Entries(dir)) {
    if (entry == name) {
      have_name = true;
    } else if (IsTempName(entry)) {
      temps.push_back(entry);
    } else if (std::find(extra.begin(), extra.end(), entry) == extra.end()) {
      return testing::AssertionFailure()
             << "a stranger in the directory: " << entry;
    }
  }
  if (temps.size() > 1) {
    return testing::AssertionFailure() << temps.size() << " temporary files";
  }
  Outcome got;
  std::string temp;
  if (!temps.empty()) {
    got.temp = true;
    temp = ReadAll(dir + "/" + temps[0]);
    got.temp_whole = temp == converted;
  }
  if (have_name) {
    std::string now = ReadAll(dir + "/" + name);
    if (now == original) {
      got.left = Left::kOriginal;
      if (got.temp && !IsPrefix(temp, converted)) {
        return testing::AssertionFailure()
               << "the temporary file (" << temp.size()
               << " bytes) is no part of the converted text";
      }
    } else if (now == converted && (!got.temp || temp == original)) {
      // With the original's text left under the temporary name: the run
      // was killed between the exchange of the names and the unlink.
      got.left = Left::kConverted;
    } else if (now == converted) {
      return testing::AssertionFailure()
             << "converted, and a temporary file is left: " << temps[0];
    } else {
      return testing::AssertionFailure()
             << "a mix under the name: " << now.size() << " bytes, original "
             << original.size() << ", converted " << converted.size();
    }
  } else if (got.temp_whole) {
    got.left = Left::kOnlyTemp;
  } else {
    return testing::AssertionFailure()
           << "the original is gone and no whole converted text is left ("
           << temps.size() << " temporary files, " << temp.size() << " bytes)";
  }
  if (outcome) *outcome = got;
  return testing::AssertionSuccess();
}

RunOptions Script(const std::string& cwd, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = cwd;
  o.args = std::move(args);
  o.stdin_from_devnull = true;  // no terminal: files, not the filter
  o.timeout_seconds = 20;
  return o;
}

RunOptions InTerminal(const std::string& cwd, std::vector<std::string> args) {
  RunOptions o;
  o.terminal = o.stdin_terminal = o.stdout_terminal = true;
  o.cwd = cwd;
  o.args = std::move(args);
  return o;
}

// File size limits from none at all to past the whole output: the buffer
// boundaries and the exact size, then random points from a fixed seed.
std::vector<long long> FullDiskSizes(long long whole, uint32_t seed,
                                     size_t count) {
  std::vector<long long> sizes = {0,     1,         32767, 32768,
                                  32769, whole - 1, whole, whole + 1};
  std::mt19937 gen(seed);
  std::uniform_int_distribution<long long> pick(0, whole + whole / 10);
  while (sizes.size() < count) sizes.push_back(pick(gen));
  return sizes;
}

// ---------------------------------------------------------------- disk full

TEST(FaultsE2eTest, FullDiskInFilterModeIsReportedAndNeverPassesAsDone) {
  const std::string input = CrlfText(200000, 1);
  const std::string converted = Without(input, '\r');
  TempDir dir;
  std::string out = dir.path() + "/out.txt";
  for (long long size : FullDiskSizes(converted.size(), 11, 30)) {
    SCOPED_TRACE("file size limit " + std::to_string(size));
    RunOptions o;
    o.args = {"/cr"};
    o.stdin_data = input;
    o.stdout_path = out;
    o.rlimit_fsize = size;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    std::string written = ReadAll(out);
    if (size >= static_cast<long long>(converted.size())) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(written == converted) << written.size();
    } else {
      // Standard output itself failed: the report is on the screen.
      EXPECT_EQ(r.exit_code, 101) << r.err;
      EXPECT_TRUE(HasReport(r.err, 101)) << r.err;
      EXPECT_TRUE(IsPrefix(written, converted)) << written.size();
      EXPECT_LE(static_cast<long long>(written.size()), size);
    }
  }
}

TEST(FaultsE2eTest, FullDiskForASeparateOutputKeepsTheInput) {
  const std::string input = CrlfText(200000, 2);
  const std::string converted = Without(input, '\r');
  TempDir dir;
  std::string in = dir.Write("in.txt", input);
  std::string out = dir.path() + "/out.txt";
  for (long long size : FullDiskSizes(converted.size(), 12, 30)) {
    SCOPED_TRACE("file size limit " + std::to_string(size));
    fs::remove(out);
    RunOptions o = Script(dir.path(), {"in.txt", "out.txt", "/cr"});
    o.rlimit_fsize = size;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_TRUE(ReadAll(in) == input);
    std::string written = ReadAll(out);
    if (size >= static_cast<long long>(converted.size())) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(written == converted) << written.size();
    } else {
      EXPECT_EQ(r.exit_code, 101) << r.err;
      EXPECT_TRUE(IsReport(r.out, 101)) << r.out;
      // The file the short write was on, in host terms.
      EXPECT_NE(r.err.find("\nzarnel: " + out + ": File too large\n"),
                std::string::npos)
          << r.err;
      EXPECT_TRUE(IsPrefix(written, converted)) << written.size();
    }
    EXPECT_EQ(Entries(dir.path()),
              (std::vector<std::string>{"in.txt", "out.txt"}));
  }
}

TEST(FaultsE2eTest, FullDiskInPlaceLeavesTheOriginal) {
  const std::string input = CrlfText(200000, 3);
  const std::string converted = Without(input, '\r');
  TempDir dir;
  std::string in = dir.path() + "/in.txt";
  for (long long size : FullDiskSizes(converted.size(), 13, 30)) {
    SCOPED_TRACE("file size limit " + std::to_string(size));
    RemoveTemps(dir.path());
    WriteAll(in, input);
    RunOptions o = Script(dir.path(), {"in.txt", "/cr"});
    o.rlimit_fsize = size;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    Outcome got;
    ASSERT_TRUE(NothingLost(dir.path(), "in.txt", input, converted, &got));
    if (size >= static_cast<long long>(converted.size())) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(got.left, Left::kConverted);
    } else {
      EXPECT_EQ(r.exit_code, 101) << r.err;
      EXPECT_TRUE(IsReport(r.out, 101)) << r.out;
      EXPECT_EQ(got.left, Left::kOriginal);
      // The run's own partial new file goes with the run-time error.
      EXPECT_FALSE(got.temp);
    }
  }
}

TEST(FaultsE2eTest, FullDiskInABatchStopsAtTheFileThatDoesNotFit) {
  // Files converted before the failure stay converted; none after it is
  // begun.
  const std::string small = CrlfText(5000, 7);
  const std::string large = CrlfText(200000, 8);
  TempDir dir;
  dir.Write("a.txt", small);
  dir.Write("b.txt", large);
  dir.Write("c.txt", small);
  RunOptions o = Script(dir.path(), {"*.txt", "/cr"});
  o.rlimit_fsize = 100000;
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 101) << r.err;
  EXPECT_TRUE(IsReport(r.out, 101)) << r.out;
  Outcome got;
  ASSERT_TRUE(NothingLost(dir.path(), "b.txt", large, Without(large, '\r'),
                          &got, {"a.txt", "c.txt"}));
  EXPECT_EQ(got.left, Left::kOriginal);
  // The listing shows which files the batch reached before b.txt.
  size_t b_at = r.err.find("B.TXT");
  ASSERT_NE(b_at, std::string::npos) << r.err;
  for (const char* name : {"a.txt", "c.txt"}) {
    std::string dos = name[0] == 'a' ? "A.TXT" : "C.TXT";
    bool before_b = r.err.find(dos) < b_at;
    EXPECT_EQ(dir.Read(name), before_b ? Without(small, '\r') : small) << name;
  }
}

// ----------------------------------------------- refused, missing, vanished

TEST(FaultsE2eTest, ReadOnlyInputInPlaceIsRefusedWithNothingLeftBeside) {
  TempDir dir;
  const std::string input = "one\r\ntwo\r\n";
  dir.Write("a.txt", input, 0444);
  RunResult r = RunZarnel(Script(dir.path(), {"a.txt", "/cr"}));
  ASSERT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_TRUE(IsReport(r.out, 5)) << r.out;
  Outcome got;
  ASSERT_TRUE(NothingLost(dir.path(), "a.txt", input, "one\ntwo\n", &got));
  EXPECT_EQ(got.left, Left::kOriginal);
  EXPECT_FALSE(got.temp);
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.txt"});
  // Refused before the listing line, with the input's host line.
  size_t host_line = r.err.find("/a.txt: Read-only file");
  EXPECT_NE(host_line, std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("a.txt"), host_line + 1) << r.err;
  struct stat st {};
  stat((dir.path() + "/a.txt").c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST(FaultsE2eTest, ReadOnlyOutputAnsweredYesIsRefusedAndKept) {
  TempDir dir;
  dir.Write("a.txt", "new\r\n");
  dir.Write("out.txt", "keep\r\n", 0444);
  RunOptions o = InTerminal(dir.path(), {"a.txt", "out.txt", "/cr"});
  o.answers = {{"already exists, overwrite ? ", "y\r"}};
  RunResult r = RunZarnel(o);
  ASSERT_FALSE(r.timed_out) << r.screen;
  EXPECT_EQ(r.exit_code, 5) << r.screen;
  EXPECT_TRUE(HasReport(r.screen, 5)) << r.screen;
  EXPECT_EQ(dir.Read("out.txt"), "keep\r\n");
  EXPECT_EQ(dir.Read("a.txt"), "new\r\n");
  EXPECT_EQ(Entries(dir.path()),
            (std::vector<std::string>{"a.txt", "out.txt"}));
  EXPECT_TRUE(r.termios_same);
}

TEST(FaultsE2eTest, ReadOnlyDirectoryAsRootLosesNothing) {
  // Only files carry the read-only bit for the program; root may write the
  // directory all the same. Whatever it does must be whole and reported.
  TempDir dir;
  std::string ro = dir.path() + "/ro";
  fs::create_directory(ro);
  const std::string input = "x\r\ny\r\n";
  WriteAll(ro + "/r.txt", input);
  chmod(ro.c_str(), 0555);
  RunResult r = RunZarnel(Script(dir.path(), {"ro/r.txt", "/cr"}));
  ASSERT_FALSE(r.timed_out);
  Outcome got;
  ASSERT_TRUE(NothingLost(ro, "r.txt", input, "x\ny\n", &got));
  if (r.exit_code == 0) {
    EXPECT_EQ(got.left, Left::kConverted);
  } else {
    EXPECT_TRUE(IsReport(r.out, r.exit_code)) << r.out;
    EXPECT_EQ(got.left, Left::kOriginal);
  }
}

TEST(FaultsE2eTest, MissingDirectories) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string report;  // on standard output, or a line on the screen
  };
  for (const Case& c :
       std::vector<Case>{{{"a.txt", "nodir/out.txt", "/cr"}, 3, ""},
                         {{"a.txt", "nodir/deeper/", "/cr"}, 3, ""},
                         {{"a.txt", "nodir/", "/cr"}, 3, ""},
                         {{"a.txt", "nodir\\", "/cr"}, 3, ""},
                         {{"nodir/a.txt", "/cr"}, 1, "not found!"},
                         {{"nodir/", "/cr"}, 1, "not found!"}}) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    TempDir dir;
    dir.Write("a.txt", "a\r\n");
    RunResult r = RunZarnel(Script(dir.path(), c.args));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.report.empty()) {
      EXPECT_TRUE(IsReport(r.out, c.exit_code)) << r.out;
    } else {
      EXPECT_NE(r.err.find(c.report), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.Read("a.txt"), "a\r\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.txt"});
  }
}

// The batch waits at the overwrite question: the only moment at which
// another program can take the input away at a known time. The answer
// never costs the old output: it is replaced only by a whole new text.
TEST(FaultsE2eTest, InputThatVanishesDuringTheQuestionKeepsTheOldOutput) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> take_away;
    size_t left_behind;  // entries beside out/
  };
  for (const Case& c : std::vector<Case>{
           {"deleted", [](const std::string& p) { fs::remove(p); }, 0},
           {"a dangling link",
            [](const std::string& p) {
              fs::remove(p);
              fs::create_symlink("gone.txt", p);
            },
            1},
           {"a pipe nobody writes",
            [](const std::string& p) {
              fs::remove(p);
              mkfifo(p.c_str(), 0644);
            },
            1}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::string input = dir.Write("a.txt", "new\r\n");
    fs::create_directory(dir.path() + "/out");
    dir.Write("out/a.txt", "old\r\n");
    RunOptions o = InTerminal(dir.path(), {"a.txt", "out", "/cr"});
    o.answers = {{"already exists, overwrite ? ", "y\r"}};
    o.before_answer = [&](size_t) { c.take_away(input); };
    o.timeout_seconds = 10;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out) << r.screen;
    // File not found, and the old output as it was.
    EXPECT_EQ(r.exit_code, 2) << r.screen;
    EXPECT_TRUE(HasReport(r.screen, 2)) << r.screen;
    EXPECT_EQ(Entries(dir.path() + "/out"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(dir.Read("out/a.txt"), "old\r\n");
    EXPECT_EQ(Entries(dir.path()).size(), c.left_behind + 1);
    EXPECT_TRUE(r.termios_same);
  }
}

// ------------------------------------------------------- as an ordinary user

TEST(FaultsE2eTest, AccessDeniedAsAnOrdinaryUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  struct Case {
    const char* what;
    int dir_mode;   // of the directory holding a.txt
    int file_mode;  // of a.txt, owned by root
    std::vector<std::string> args;
    int exit_code;
    bool temp_whole;  // the converted text waits in a temporary file
    // After the report, the screen's line in host terms: the entry under
    // d (a pattern) and the system's reason.
    std::string host_entry;
    std::string reason;
  };
  const std::string input = "p\r\nq\r\n";
  const std::string converted = "p\nq\n";
  for (const Case& c : std::vector<Case>{{"read refused",
                                          0777,
                                          0600,
                                          {"d/a.txt", "/cr"},
                                          5,
                                          false,
                                          "a\\.txt",
                                          "Permission denied"},
                                         {"temporary file refused",
                                          0755,
                                          0666,
                                          {"d/a.txt", "/cr"},
                                          5,
                                          false,
                                          // the input, never the new file
                                          "a\\.txt",
                                          "Permission denied"},
                                         {"output refused",
                                          0755,
                                          0666,
                                          {"d/a.txt", "d/b.txt", "/cr"},
                                          5,
                                          false,
                                          "b\\.txt",
                                          "Permission denied"},
                                         {"delete refused (sticky directory)",
                                          01777,
                                          0666,
                                          {"d/a.txt", "/cr"},
                                          5,
                                          true,
                                          "a\\.txt",
                                          "Operation not permitted"},
                                         {"directory closed",
                                          0700,
                                          0666,
                                          {"d/a.txt", "/cr"},
                                          1,
                                          false,
                                          "",
                                          ""},
                                         {"directory closed, named whole",
                                          0700,
                                          0666,
                                          {"d", "/cr"},
                                          1,
                                          false,
                                          "",
                                          ""}}) {
    SCOPED_TRACE(c.what);
    TempDir top;
    chmod(top.path().c_str(), 0755);
    std::string d = top.path() + "/d";
    fs::create_directory(d);
    WriteAll(d + "/a.txt", input, c.file_mode);
    chmod(d.c_str(), c.dir_mode);
    RunOptions o = Script(top.path(), c.args);
    o.run_as_uid = kNobody;
    o.run_as_gid = kNobody;
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    if (r.exit_code == 127 || r.exit_code == 120) {
      GTEST_SKIP() << "nobody cannot run the program here";
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.exit_code == 1) {
      EXPECT_NE(r.err.find("not found!"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(IsReport(r.out, c.exit_code)) << r.out;
      EXPECT_TRUE(std::regex_search(
          r.err, std::regex("\nzarnel: " + d + "/" + c.host_entry + ": " +
                            c.reason + "\n")))
          << r.err;
    }
    Outcome got;
    ASSERT_TRUE(NothingLost(d, "a.txt", input, converted, &got));
    EXPECT_EQ(got.left, Left::kOriginal);
    EXPECT_EQ(got.temp, c.temp_whole);
    EXPECT_EQ(got.temp_whole, c.temp_whole);
  }
}

// ------------------------------------------------------- standard output

TEST(FaultsE2eTest, BrokenStandardOutputInFilterMode) {
  struct Case {
    const char* what;
    std::string input;
    bool closed;    // a pipe whose reader has gone, else /dev/full
    int exit_code;  // -1: ended by the signal
  };
  for (const Case& c : std::vector<Case>{
           // Fits one buffer: only the last write-out at the end fails.
           {"a few bytes to /dev/full", "ab\r\n", false, 101},
           {"a few bytes to a closed pipe", "ab\r\n", true, -1},
           {"many buffers to /dev/full", CrlfText(300000, 4), false, 101},
           {"many buffers to a closed pipe", CrlfText(300000, 5), true, -1}}) {
    SCOPED_TRACE(c.what);
    RunOptions o;
    o.args = {"/cr"};
    o.stdin_data = c.input;
    if (c.closed) {
      o.stdout_closed = true;
    } else {
      o.stdout_path = "/dev/full";
    }
    RunResult r = RunZarnel(o);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.closed) {
      EXPECT_EQ(r.signal, SIGPIPE);
      EXPECT_EQ(r.err.find("Runtime error"), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(HasReport(r.err, 101)) << r.err;
    }
  }
}

TEST(FaultsE2eTest, BrokenStandardOutputDoesNotHarmFiles) {
  // In file mode only a run-time error report goes to standard output.
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed pipe" : "/dev/full");
    auto broken = [&](RunOptions o) {
      if (closed) {
        o.stdin_from_devnull = true;
        o.stdout_closed = true;
      } else {
        o.stdout_path = "/dev/full";
      }
      return o;
    };
    TempDir dir;
    dir.Write("a.txt", "a\r\nb\r\n");
    RunResult r = RunZarnel(broken(Script(dir.path(), {"a.txt", "/cr"})));
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(dir.Read("a.txt"), "a\nb\n");
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"a.txt"});

    // A failure whose report cannot get out is still a failure.
    dir.Write("r.txt", "r\r\n", 0444);
    r = RunZarnel(broken(Script(dir.path(), {"r.txt", "/cr"})));
    ASSERT_FALSE(r.timed_out);
    if (closed) {
      EXPECT_TRUE(r.exit_code == 5 || r.signal == SIGPIPE)
          << r.exit_code << " " << r.signal;
    } else {
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_TRUE(HasReport(r.err, 5)) << r.err;
    }
    Outcome got;
    ASSERT_TRUE(
        NothingLost(dir.path(), "r.txt", "r\r\n", "r\n", &got, {"a.txt"}));
    EXPECT_EQ(got.left, Left::kOriginal);
  }
}

// ------------------------------------------------------------------ signals

// Where large files are cheap: memory when it has room, else the temp dir.
std::string BigFileParent() {
  struct statvfs vfs {};
  if (statvfs("/dev/shm", &vfs) == 0 && access("/dev/shm", W_OK) == 0 &&
      static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize >
          (1ull << 30)) {
    return "/dev/shm";
  }
  return fs::temp_directory_path().string();
}

struct BigText {
  std::string original;
  std::string converted;
};

const BigText& Big() {
  static const BigText* big = [] {
    auto* b = new BigText;
    std::string block = CrlfText(1 << 20, 6);
    block.back() = 'z';  // blocks stay apart from their neighbours' line ends
    for (int i = 0; i < 64; ++i) {
      block[0] = static_cast<char>('A' + i % 26);
      b->original += block;
    }
    b->converted = Without(b->original, '\r');
    return b;
  }();
  return *big;
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
    default: return "SIGKILL";
  }
}

// SIGQUIT's default writes a core: not into the directory under test.
void NoCore() {
  struct rlimit none {};
  setrlimit(RLIMIT_CORE, &none);
}

// A run hit by sig after_ms after its start, leaving no core.
RunOptions Signalled(RunOptions o, int sig, int after_ms) {
  o.signal_number = sig;
  o.signal_after_ms = after_ms;
  o.timeout_seconds = 30;
  o.before_exec = NoCore;
  return o;
}

std::string SignalTrace(const RunOptions& o) {
  return std::string(SignalName(o.signal_number)) + " after " +
         std::to_string(o.signal_after_ms) + " ms";
}

struct Tally {
  int runs = 0, original = 0, partial_temp = 0, converted = 0, only_temp = 0;
};

// Many in-place conversions of 64 MiB, each hit by the signal after a
// random delay (fixed seed) between the start and a little past the time
// an undisturbed run takes.
Tally InterruptInPlace(int sig, bool terminal, int runs, uint32_t seed) {
  const BigText& big = Big();
  TempDir dir(BigFileParent());
  std::string path = dir.path() + "/big.txt";
  auto options = [&] {
    return terminal ? InTerminal(dir.path(), {"big.txt", "/cr"})
                    : Script(dir.path(), {"big.txt", "/cr"});
  };

  WriteAll(path, big.original);
  RunResult calm = RunZarnel(options());
  Outcome got;
  EXPECT_EQ(calm.exit_code, 0) << calm.err << calm.screen;
  EXPECT_TRUE(
      NothingLost(dir.path(), "big.txt", big.original, big.converted, &got));
  EXPECT_EQ(got.left, Left::kConverted);
  int span_ms = static_cast<int>(calm.seconds * 1200) + 5;

  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> delay(0, span_ms);
  Tally tally;
  for (int i = 0; i < runs; ++i) {
    RemoveTemps(dir.path());
    WriteAll(path, big.original);
    RunOptions o = Signalled(options(), sig, delay(gen));
    SCOPED_TRACE(SignalTrace(o));
    RunResult r = RunZarnel(o);
    EXPECT_FALSE(r.timed_out);
    ++tally.runs;
    testing::AssertionResult kept =
        NothingLost(dir.path(), "big.txt", big.original, big.converted, &got);
    if (!kept) {
      ADD_FAILURE() << kept.message();
      continue;
    }
    switch (got.left) {
      case Left::kOriginal:
        ++tally.original;
        tally.partial_temp += got.temp;
        break;
      case Left::kConverted:
        ++tally.converted;
        break;
      case Left::kOnlyTemp:
        ++tally.only_temp;
        break;
    }
    // Ended by the signal, by Ctrl-Break's 255, or done before it came.
    bool by_signal = r.signal == sig;
    bool by_break = sig == SIGINT && r.exit_code == 255;
    bool done = r.exit_code == 0;
    EXPECT_TRUE(by_signal || by_break || done)
        << "exit " << r.exit_code << ", signal " << r.signal << r.out;
    if (done) {
      EXPECT_EQ(got.left, Left::kConverted);
      EXPECT_FALSE(got.temp);
    }
    if (by_break) {
      // Ctrl-Break is never looked at between the delete and the rename.
      EXPECT_NE(got.left, Left::kOnlyTemp);
      EXPECT_EQ(r.out, "");
    }
    // A break or an ending signal takes the run's own new file with it.
    if (sig != SIGKILL) {
      EXPECT_FALSE(got.temp);
    }
    if (terminal && sig != SIGKILL) {
      EXPECT_TRUE(r.termios_same);
    }
  }
  std::printf(
      "[ figures  ] %s%s: %d runs, %d original (%d with a partial "
      "temporary file), %d converted, %d only under the temporary "
      "name; each delay 0-%d ms\n",
      SignalName(sig), terminal ? " in a terminal" : "", tally.runs,
      tally.original, tally.partial_temp, tally.converted, tally.only_temp,
      span_ms);
  return tally;
}

// A soak: how often a delay met the conversion itself is only reported
// (the moments that matter are each met below, every time).
TEST(FaultsE2eTest, SignalsAtRandomMomentsOfAnInPlaceConversion) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL})
    InterruptInPlace(sig, false, sig == SIGHUP || sig == SIGQUIT ? 10 : 20,
                     100 + sig);
}

// Each signal at each step of an in-place conversion, on a disk and in
// memory: sent while the run is stopped there, taken as it goes on. The
// file is its original or its whole converted text, the run ends by the
// signal (SIGINT is Ctrl-Break's 255, or nothing once the last file is
// this far), and only SIGKILL leaves a temporary file.
TEST(FaultsE2eTest, SignalsAtEachStepOfAnInPlaceConversion) {
  const std::string text = CrlfText(200000, 3);
  const std::string converted = Without(text, '\r');
  for (const char* where : {"/var/tmp", "/dev/shm"}) {
    if (access(where, W_OK) != 0) continue;
    for (const char* point : {"before-commit", "before-look", "after-look",
                              "before-exchange", "after-exchange",
                              "after-recheck"}) {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGKILL}) {
        SCOPED_TRACE(std::string(where) + " " + point + " " + SignalName(sig));
        TempDir dir(where);
        WriteAll(dir.path() + "/big.txt", text);
        RunOptions o = Script(dir.path(), {"big.txt", "/cr"});
        o.env.push_back({"ZARNEL_TEST_PAUSE", point});
        o.before_exec = NoCore;
        o.signal_at_pause = sig;
        RunResult r = RunZarnel(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.pauses, 1);
        // Ctrl-Break is looked at between files: a single file's run may
        // end before it is seen.
        bool by_break = sig == SIGINT && (r.exit_code == 255 || r.exit_code == 0);
        EXPECT_TRUE(r.signal == sig || by_break)
            << "exit " << r.exit_code << ", signal " << r.signal << r.out
            << r.err;
        Outcome got;
        EXPECT_TRUE(
            NothingLost(dir.path(), "big.txt", text, converted, &got));
        if (sig != SIGKILL) {
          EXPECT_FALSE(got.temp);
        }
      }
    }
  }
}

// A batch of 200 small files on a disk, where converted files wait for the
// batch's flush, or where workers exchanged them ahead of their turn: an
// ending signal at the first exchange, at one amid the batch, and at the
// first file taken at its turn settles what the screen reported, gives
// every file not yet reported its name back, removes the run's temporary
// files, and ends the process by that signal, every time.
TEST(FaultsE2eTest, EndingSignalsInABatchLeaveNoTemporaryFiles) {
  struct Way {
    const char* where;
    std::vector<std::string> args;
  };
  const Way ways[] = {
      {"/var/tmp", {"*.txt", "/cr"}},
      {"/var/tmp", {"--recursive", "--jobs=8", "/cr", "."}},
      {"/dev/shm", {"--recursive", "--jobs=8", "/cr", "."}},
  };
  for (const Way& way : ways) {
    TempDir dir(way.where);
    const std::string text = CrlfText(3000, 11);
    const std::string converted = Without(text, '\r');
    for (const char* point :
         {"before-exchange#1", "after-exchange#100", "before-commit#1"}) {
      for (int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(std::string(way.where) + " " + way.args[0] + " " + point +
                     " " + SignalName(sig));
        for (const std::string& name : Entries(dir.path()))
          fs::remove(dir.path() + "/" + name);
        for (int i = 0; i < 200; ++i)
          WriteAll(dir.path() + "/f" + std::to_string(i) + ".txt", text);
        RunOptions o = Script(dir.path(), way.args);
        o.env.push_back({"ZARNEL_TEST_PAUSE", point});
        o.before_exec = NoCore;
        o.signal_at_pause = sig;
        RunResult r = RunZarnel(o);
        ASSERT_FALSE(r.timed_out);
        EXPECT_EQ(r.pauses, 1);
        EXPECT_EQ(r.signal, sig) << "exit " << r.exit_code;
        std::vector<std::string> names = Entries(dir.path());
        EXPECT_EQ(names.size(), 200u);
        for (const std::string& name : names) {
          EXPECT_FALSE(IsTempName(name)) << name;
          std::string now = dir.Read(name);
          EXPECT_TRUE(now == text || now == converted) << name;
        }
      }
    }
  }
}

TEST(FaultsE2eTest, SignalsInATerminalRestoreItsSettings) {
  for (int sig : {SIGINT, SIGTERM}) InterruptInPlace(sig, true, 8, 200 + sig);
}

}  // namespace
}  // namespace zarnel::e2e
