// Beside other users and other programs: in a shared sticky directory a
// hostile neighbour (the attacker helper) or a second run of the program
// works at the same time. Whatever they do, the program never writes
// through their links, never hands them a file, never loses one, and a
// run that meets their work says so with a non-zero exit.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/run_binary.h"

namespace zarnel::e2e {
namespace {

namespace fs = std::filesystem;

// Written as root, then given to uid.
void WriteAs(const std::string& path, const std::string& text, int uid,
             int mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  EXPECT_EQ(chown(path.c_str(), uid, uid), 0) << path;
  EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string Without(const std::string& text, char gone) {
  std::string out;
  for (char c : text)
    if (c != gone) out += c;
  return out;
}

std::string CrlfLines(const std::string& word, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += word + " " + std::to_string(i) + "\r\n";
  return text;
}

// A shared scratch directory as the system's temporary one is: sticky and
// writable by everybody. Removed with all it holds.
class Scratch {
 public:
  explicit Scratch(const std::string& parent = "/var/tmp") {
    std::string tmpl = parent + "/zarnel-nb-XXXXXX";
    path_ = mkdtemp(tmpl.data()) ? tmpl : "";
    chmod(path_.c_str(), 01777);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

struct Users {
  const char* name;
  int victim;    // who runs the program
  int attacker;  // the neighbour
};

// Test names stay the same from run to run (the default prints bytes).
void PrintTo(const Users& users, std::ostream* os) { *os << users.name; }

// The names in dir, sorted.
std::vector<std::string> Names(const Scratch& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path()))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void BecomeUser(int uid) {
  if (uid < 0) return;
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
      setresuid(uid, uid, uid) != 0)
    _exit(124);
}

// Starts the program in cwd as uid, its screen and output into log.
pid_t StartZarnel(const std::vector<std::string>& args, const std::string& cwd,
                  int uid, const std::string& log) {
  const char* program = ProgramFor(uid).c_str();
  pid_t pid = fork();
  if (pid != 0) return pid;
  int null = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (null < 0 || out < 0) _exit(125);
  dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  BecomeUser(uid);
  if (chdir(cwd.c_str()) != 0) _exit(120);
  setenv("ZARNEL_DRIVES", ("C=" + cwd).c_str(), 1);
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(program, argv.data());
  _exit(127);
}

int WaitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The attacker helper, running until Stop.
class Attacker {
 public:
  Attacker(int uid, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      std::vector<std::string> all{ZARNEL_ATTACKER, std::to_string(uid)};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (auto& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(ZARNEL_ATTACKER, argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    ready_ = ReadLine() == "ready";
  }
  ~Attacker() { Stop(); }

  bool ready() const { return ready_; }

  // Ends it; what it says it managed.
  std::string Stop() {
    if (pid_ <= 0) return report_;
    kill(pid_, SIGTERM);
    report_ = ReadLine();
    WaitExit(pid_);
    close(out_);
    pid_ = -1;
    return report_;
  }

 private:
  std::string ReadLine() {
    std::string line;
    char c;
    while (read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool ready_ = false;
  std::string report_;
};

class NeighboursTest : public testing::TestWithParam<Users> {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as two users";
  }
  int victim() const { return GetParam().victim; }
  // Two or three runs at once over one directory, fifty times.
  void RunsAtOnce();
  int attacker() const { return GetParam().attacker; }

  // One run of the program as the victim; its exit code, its log in log_.
  int Run(const Scratch& dir, const std::vector<std::string>& args) {
    int code = WaitExit(StartZarnel(args, dir.path(), victim(), log_path_));
    log_ = ReadAll(log_path_);
    return code;
  }

  // One run as the victim, stopped at points (ZARNEL_TEST_PAUSE), where
  // act is called with the count of stops before.
  RunResult RunPaused(const Scratch& dir, const std::vector<std::string>& args,
                      const std::string& points,
                      const std::function<void(int)>& act) const {
    RunOptions o;
    o.args = args;
    o.cwd = dir.path();
    o.stdin_from_devnull = true;
    o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()},
             {"ZARNEL_TEST_PAUSE", points}};
    if (victim() != int(geteuid())) o.run_as_uid = o.run_as_gid = victim();
    o.at_pause = act;
    o.timeout_seconds = 60;
    RunResult r = RunZarnel(o);
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  Scratch logs_;
  std::string log_path_ = logs_ / "run.log";
  std::string log_;
};

// Temporary names taken ahead of the run in every way (files and links
// that keep swapping places, FIFOs, directories): the converted text never
// goes into one of them, and the result is the victim's own file.
TEST_P(NeighboursTest, TakenTemporaryNamesAreNeverUsed) {
  constexpr int kRuns = 30;
  Scratch dir;
  const std::string text = CrlfLines("secret", 50);
  Attacker squatter(attacker(), {"squat-temps", dir.path()});
  ASSERT_TRUE(squatter.ready());
  for (int i = 0; i < kRuns; ++i) {
    WriteAs(dir / "victim.txt", text, victim(), 0640);
    ASSERT_EQ(Run(dir, {"victim.txt", "/cr"}), 0) << "run " << i << "\n"
                                                  << log_;
    struct stat st;
    ASSERT_EQ(lstat((dir / "victim.txt").c_str(), &st), 0);
    ASSERT_TRUE(S_ISREG(st.st_mode)) << "run " << i;
    EXPECT_EQ(int(st.st_uid), victim()) << "run " << i;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "run " << i;
    EXPECT_EQ(ReadAll(dir / "victim.txt"), Without(text, '\r')) << "run " << i;
  }
  std::string report = squatter.Stop();
  EXPECT_NE(report.find("swaps"), std::string::npos) << report;
  EXPECT_EQ(ReadAll(dir / "bait"), "nobody\n");
  for (const auto& e : fs::directory_iterator(dir.path())) {
    struct stat st;
    std::string p = e.path().string();
    if (lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (p == dir / "victim.txt") continue;
    // Nothing of the victim's is left over, nor any of its text.
    EXPECT_EQ(int(st.st_uid), attacker()) << p;
    EXPECT_EQ(ReadAll(p).find("secret"), std::string::npos) << p;
  }
}

// The output directory, or the input's, keeps changing places with a link
// to a private directory outside every drive: nothing is ever written,
// converted or left there, whatever each run's outcome.
TEST_P(NeighboursTest, DirectorySwappedForALinkIsNeverFollowed) {
  constexpr int kRuns = 40;
  Scratch dir;
  Scratch secret_parent;
  std::string secret = secret_parent / "private";
  mkdir(secret.c_str(), 0700);
  ASSERT_EQ(chown(secret.c_str(), victim(), victim()), 0);
  const std::string kept = "private\r\n";
  WriteAs(secret + "/victim.sh", kept, victim());
  mkdir((dir / "out").c_str(), 0777);
  ASSERT_EQ(chown((dir / "out").c_str(), attacker(), attacker()), 0);
  WriteAs(dir / "out/victim.sh", "theirs\r\n", attacker(), 0666);
  ASSERT_EQ(symlink(secret.c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(lchown((dir / "link").c_str(), attacker(), attacker()), 0);

  Attacker swapper(attacker(), {"swap-dir", dir.path(), "out", "link"});
  ASSERT_TRUE(swapper.ready());
  std::map<int, int> exits;
  for (int i = 0; i < kRuns; ++i) {
    // Into the directory under a new name each time, or in place there.
    std::string script = "s";
    script += std::to_string(i) + ".sh";
    WriteAs(dir / script, "echo hi\r\n", victim(), 0755);
    std::vector<std::string> args =
        i % 2 ? std::vector<std::string>{script, "out", "/cr"}
              : std::vector<std::string>{"out/victim.sh", "/cr"};
    int code = Run(dir, args);
    ++exits[code];
    // Refused at the start (no drive, not found), stopped at the swap
    // (3, 5), or stopped at a question nobody can answer (96: the swap
    // made the directory look like a file between two looks at it).
    bool asked = log_.find("overwrite ?") != std::string::npos;
    EXPECT_TRUE(code == 0 || code == 1 || code == 3 || code == 5 ||
                (code == 96 && asked))
        << "run " << i << " exit " << code << "\n"
        << log_;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(secret))
      names.push_back(e.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"victim.sh"}) << "run " << i;
    ASSERT_EQ(ReadAll(secret + "/victim.sh"), kept) << "run " << i;
  }
  EXPECT_NE(swapper.Stop(), "swaps 0");
  std::cout << "[          ] exit codes of " << kRuns << " runs:";
  for (auto [code, n] : exits) std::cout << " " << code << " x" << n;
  std::cout << "\n";
}

// Two or three runs at once over one directory of 50 files, as the
// directory, as a wildcard and as single files: every file ends either as
// it was or converted, none shorter, none gone, nothing left over; a run
// that meets another's work stops with a report, never with 0.
TEST_P(NeighboursTest, RunsAtOnceLoseNothing) { RunsAtOnce(); }

// Where the host cannot link a new file in through /proc (a container or a
// chroot without it) the temporary file is made by name, and locked at
// once: a neighbour that takes its lock first (as another run taking it
// for its input would) stops the run, which never writes into a file
// somebody else holds.
TEST_P(NeighboursTest, WithoutProcTheTemporaryFileIsLockedToo) {
  constexpr int kRuns = 20;
  setenv("ZARNEL_TEST_NO_PROC", "1", 1);
  Scratch dir;
  const std::string text = CrlfLines("a line of the original text", 100000);
  int stopped = 0;
  long locked = 0;
  for (int i = 0; i < kRuns; ++i) {
    WriteAs(dir / "big.txt", text, victim());
    Attacker locker(victim(), {"lock-temps", dir.path()});
    ASSERT_TRUE(locker.ready());
    int code = Run(dir, {"big.txt", "/cr"});
    std::string report = locker.Stop();
    long got = std::atol(report.substr(report.find(' ') + 1).c_str());
    locked += got;
    if (code != 0) ++stopped;
    // A run that went on beside a neighbour holding its file's lock is
    // the fault.
    EXPECT_TRUE(got == 0 || code == 32) << "run " << i << ": " << report
                                        << " exit " << code << "\n" << log_;
  }
  unsetenv("ZARNEL_TEST_NO_PROC");
  std::cout << "[          ] " << locked << " temporary files locked by the "
            << "neighbour, " << stopped << " runs stopped\n";
}

void NeighboursTest::RunsAtOnce() {
  constexpr int kRuns = 50;
  constexpr int kFiles = 50;
  Scratch dir;
  std::string d = dir / "d";
  mkdir(d.c_str(), 0755);
  ASSERT_EQ(chown(d.c_str(), victim(), victim()), 0);
  std::vector<std::string> texts;
  for (int f = 0; f < kFiles; ++f)
    texts.push_back(CrlfLines("file " + std::to_string(f), 40 + f * 7));
  int stopped = 0;
  for (int i = 0; i < kRuns; ++i) {
    for (int f = 0; f < kFiles; ++f)
      WriteAs(d + "/f" + std::to_string(f) + ".txt", texts[f], victim());
    std::vector<std::vector<std::string>> forms = {{"d", "/cr"}};
    forms.push_back(i % 3 == 0 ? std::vector<std::string>{"d", "/cr"}
                               : std::vector<std::string>{"d/*.txt", "/cr"});
    if (i % 3 == 2)
      forms.push_back({"d/f" + std::to_string(i % kFiles) + ".txt", "/cr"});
    std::vector<pid_t> pids;
    for (size_t k = 0; k < forms.size(); ++k)
      pids.push_back(StartZarnel(forms[k], dir.path(), victim(),
                                 logs_ / ("run" + std::to_string(k))));
    bool whole_batch_done = false;
    std::string logs;
    for (size_t k = 0; k < forms.size(); ++k) {
      int code = WaitExit(pids[k]);
      std::string log = ReadAll(logs_ / ("run" + std::to_string(k)));
      logs += log;
      if (code == 0) {
        whole_batch_done |= k < 2;
      } else {
        ++stopped;
        EXPECT_NE(log.find("Runtime error"), std::string::npos)
            << "run " << i << " exit " << code << "\n"
            << log;
      }
    }
    std::string extra;
    int entries = 0;
    for (const auto& e : fs::directory_iterator(d)) {
      ++entries;
      std::string name = e.path().filename().string();
      if (name[0] != 'f') extra += " " + name;
    }
    ASSERT_EQ(entries, kFiles) << "run " << i << ", more:" << extra << "\n"
                               << logs;
    for (int f = 0; f < kFiles; ++f) {
      std::string now = ReadAll(d + "/f" + std::to_string(f) + ".txt");
      std::string converted = Without(texts[f], '\r');
      if (whole_batch_done) {
        ASSERT_EQ(now, converted) << "run " << i << " file " << f;
      } else {
        ASSERT_TRUE(now == texts[f] || now == converted)
            << "run " << i << " file " << f << ": " << now.size() << " bytes";
      }
    }
  }
  std::cout << "[          ] " << stopped << " runs met another and stopped\n";
}

// What a neighbour does to an input while the run is stopped at a named
// step: an editor's save (a new file renamed over the name), a cut to the
// first line or an append, through the name as it is at that moment.
enum class Change { kSave, kCut, kAppend };

const char* NameOf(Change c) {
  return c == Change::kSave ? "save" : c == Change::kCut ? "cut" : "append";
}

std::string Changed(const std::string& text, Change c) {
  return c == Change::kSave  ? std::string("saved\r\n")
         : c == Change::kCut ? text.substr(0, text.find('\n') + 1)
                             : text + "appended\r\n";
}

void MakeChange(const std::string& path, Change c, int owner) {
  if (c == Change::kSave) {
    std::string saved = path + ".sav";
    WriteAs(saved, "saved\r\n", owner);
    EXPECT_EQ(rename(saved.c_str(), path.c_str()), 0) << path;
  } else if (c == Change::kCut) {
    std::string now = ReadAll(path);
    EXPECT_EQ(truncate(path.c_str(), off_t(now.find('\n') + 1)), 0) << path;
  } else {
    std::ofstream(path, std::ios::binary | std::ios::app) << "appended\r\n";
  }
}

// "f<n>.txt", appended (GCC 12 at -O3 warns falsely of "f" + a string).
std::string FileName(int n) {
  return std::string("f").append(std::to_string(n)).append(".txt");
}

// Where the run works: a directory on a disk, where replacements wait for
// one flush, and one in memory, where they are done at once. Both are
// sticky and writable by everybody, so that either user works there.
std::vector<std::string> Places() {
  std::vector<std::string> places{"/var/tmp"};
  if (access("/dev/shm", W_OK) == 0) places.push_back("/dev/shm");
  return places;
}

// Another program changes the input at each named step of one in-place
// conversion. A change before the exchange is met: the run ends with 32
// and the input as the neighbour left it stays under its name (undone
// where the exchange had already moved it). A save right after the
// exchange, or one in the moment of the undo, is the neighbour's latest
// and stays; a cut or an append after the exchange lands on the new text.
// Never a text of neither version, nothing left beside it.
TEST_P(NeighboursTest, InputChangedAtEachStepIsNeverReplaced) {
  const std::string text = CrlfLines("a line of the original text", 2000);
  const std::string converted = Without(text, '\r');
  struct Row {
    const char* points;
    std::vector<Change> changes;
    bool met;
    bool on_new;  // the last change lands on the converted text
  };
  std::vector<Row> rows;
  for (Change c : {Change::kSave, Change::kCut, Change::kAppend}) {
    rows.push_back({"before-look", {c}, true, false});
    rows.push_back({"after-look", {c}, true, false});
    rows.push_back({"after-exchange", {c}, false, true});
  }
  // Undone because of an append; a save at the undo itself stays.
  rows.push_back(
      {"after-look,before-undo", {Change::kAppend, Change::kSave}, true, false});
  for (const std::string& place : Places()) {
    for (const Row& row : rows) {
      std::string trace = place + " " + row.points;
      for (Change c : row.changes) trace += std::string(" ") + NameOf(c);
      SCOPED_TRACE(trace);
      Scratch dir(place);
      std::string p = dir / "big.txt";
      WriteAs(p, text, victim());
      RunResult r = RunPaused(dir, {"big.txt", "/cr"}, row.points,
                              [&](int stop) {
                                if (stop < int(row.changes.size()))
                                  MakeChange(p, row.changes[stop], victim());
                              });
      EXPECT_EQ(r.pauses, int(row.changes.size()));
      Change last = row.changes.back();
      std::string want = Changed(row.on_new ? converted : text, last);
      if (row.on_new && last == Change::kSave) want = "saved\r\n";
      EXPECT_EQ(ReadAll(p), want) << r.out << r.err;
      if (row.met) {
        EXPECT_EQ(r.exit_code, 32) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("\nzarnel: " + p +
                                       ": Changed by another program"),
                  std::string::npos)
            << r.out << r.err;
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      }
      EXPECT_EQ(Names(dir), std::vector<std::string>{"big.txt"});
    }
  }
}

// The same with --jobs, where workers check and exchange files ahead of
// their turn: the neighbour changes every input at the first worker's
// step. A change at the exchange of a file converted ahead is undone (the
// old file takes its name back, and its turn converts it as changed); a
// save right after the exchange, or at the undo, stays. No input ever ends
// as the original or the original converted.
TEST_P(NeighboursTest, InputsChangedAtAWorkersStepAreNeverReplaced) {
  constexpr int kFiles = 24;
  struct Row {
    const char* points;
    std::vector<Change> changes;
  };
  const Row rows[] = {
      {"after-look#1", {Change::kAppend}},
      {"before-exchange#1", {Change::kAppend}},
      {"before-exchange#1", {Change::kCut}},
      {"before-exchange#1", {Change::kSave}},
      {"after-exchange#1", {Change::kSave}},
      {"before-exchange#1,before-undo#1", {Change::kAppend, Change::kSave}},
  };
  for (const std::string& place : Places()) {
    for (const Row& row : rows) {
      std::string trace = place + " " + row.points;
      for (Change c : row.changes) trace += std::string(" ") + NameOf(c);
      SCOPED_TRACE(trace);
      Scratch dir(place);
      std::vector<std::string> texts;
      for (int f = 0; f < kFiles; ++f) {
        texts.push_back(CrlfLines("file " + std::to_string(f), 50 + f));
        WriteAs(dir / FileName(f), texts[f], victim());
      }
      RunResult r = RunPaused(
          dir, {"*.txt", "/cr", "--jobs=4"}, row.points, [&](int stop) {
            if (stop >= int(row.changes.size())) return;
            for (int f = 0; f < kFiles; ++f)
              MakeChange(dir / FileName(f), row.changes[stop], victim());
          });
      ASSERT_EQ(r.pauses, int(row.changes.size())) << r.out << r.err;
      EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 32)
          << r.exit_code << "\n" << r.out << r.err;
      Change last = row.changes.back();
      for (int f = 0; f < kFiles; ++f) {
        SCOPED_TRACE("file " + std::to_string(f));
        std::string name = FileName(f);
        std::string now = ReadAll(dir / name);
        // The neighbour's last version, converted at its turn or not.
        std::string theirs = Changed(texts[f], last);
        bool kept = now == theirs || now == Without(theirs, '\r');
        EXPECT_TRUE(kept) << now.size() << " bytes: " << now.substr(0, 40);
      }
      EXPECT_EQ(Names(dir).size(), size_t(kFiles));
      for (const std::string& n : Names(dir))
        EXPECT_EQ(n.find(".$$$"), std::string::npos) << n;
    }
  }
}

// A neighbour tries all the time to create the input's name: the name
// never goes missing during the replacement, so the result keeps it.
TEST_P(NeighboursTest, InputNameIsNeverFreeToTake) {
  constexpr int kRuns = 30;
  Scratch dir;
  const std::string text = CrlfLines("note", 2000);
  WriteAs(dir / "notes.txt", text, victim(), 0600);
  Attacker squatter(attacker(), {"squat-name", dir.path(), "notes.txt"});
  ASSERT_TRUE(squatter.ready());
  for (int i = 0; i < kRuns; ++i) {
    WriteAs(dir / "notes.txt", text, victim(), 0600);
    ASSERT_EQ(Run(dir, {"notes.txt", "/cr"}), 0) << "run " << i << "\n" << log_;
    struct stat st;
    ASSERT_EQ(lstat((dir / "notes.txt").c_str(), &st), 0);
    EXPECT_EQ(int(st.st_uid), victim());
    EXPECT_EQ(ReadAll(dir / "notes.txt"), Without(text, '\r'));
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    ASSERT_EQ(names, std::vector<std::string>{"notes.txt"}) << "run " << i;
  }
  EXPECT_EQ(squatter.Stop(), "got 0");
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsNobody, NeighboursTest,
                         testing::Values(Users{"root", 0, 65534},
                                         Users{"nobody", 65534, 65533}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zarnel::e2e
