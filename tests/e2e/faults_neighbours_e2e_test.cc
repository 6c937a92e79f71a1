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

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  Scratch() {
    std::string tmpl = fs::temp_directory_path().string() + "/zarnel-nb-XXXXXX";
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

// Another program saves, cuts or appends to the input while it is
// converted in place. Either the run met the change and failed, leaving
// the changed file as it is, or the change came after the replacement:
// never a text of neither version, never padding, never a temporary file
// left.
TEST_P(NeighboursTest, InputChangedDuringTheRunIsNeverReplaced) {
  constexpr int kRunsEach = 8;
  Scratch dir;
  const std::string text = CrlfLines("a line of the original text", 200000);
  const std::string converted = Without(text, '\r');
  for (std::string action : {"replace", "truncate", "append"}) {
    int met = 0;
    for (int i = 0; i < kRunsEach; ++i) {
      SCOPED_TRACE(action + " run " + std::to_string(i));
      std::string p = dir / "big.txt";
      WriteAs(p, text, victim());
      // Another program of the same user.
      Attacker editor(victim(), {"on-temp", dir.path(), action, p});
      ASSERT_TRUE(editor.ready());
      int code = Run(dir, {"big.txt", "/cr"});
      ASSERT_EQ(editor.Stop(), "done");
      std::string now = ReadAll(p);
      if (code != 0) {
        ++met;
        EXPECT_NE(log_.find("Runtime error 032"), std::string::npos) << log_;
        EXPECT_NE(log_.find("\nzarnel: " + p + ": Changed by another program"),
                  std::string::npos)
            << log_;
        std::string changed = action == "replace"    ? "saved\r\n"
                              : action == "truncate" ? text.substr(0, 10)
                                                     : text + "appended\r\n";
        EXPECT_TRUE(now == changed) << now.size() << " bytes";
      } else {
        // After the replacement the old file took the cut or the append.
        EXPECT_TRUE(now == (action == "replace" ? "saved\r\n" : converted))
            << now.size() << " bytes";
      }
      EXPECT_EQ(now.find('\x1a'), std::string::npos);
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"big.txt"});
    }
    EXPECT_GT(met, 0) << action << ": the change never came in time";
    std::cout << "[          ] " << action << ": " << met << " of " << kRunsEach
              << " runs met the change\n";
  }
}

// An editor saves over the input (a rename) the moment the run's exchange
// moves its name: whether the run's last look saw the save or not, the
// save is what stays under the name, and nothing is left beside it. A run
// that met it ends with 32; its undo never puts the old text back over the
// save.
TEST_P(NeighboursTest, AnEditorsSaveJustAfterTheExchangeStays) {
  constexpr int kRuns = 300;
  Scratch dir;
  int met = 0, saved = 0;
  for (int i = 0; i < kRuns; ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    std::string p = dir / "a.txt";
    WriteAs(p, "a\r\nb\r\n", victim());
    Attacker editor(victim(), {"save-on-exchange", dir.path(), "a.txt"});
    ASSERT_TRUE(editor.ready());
    int code = Run(dir, {"a.txt", "/cr"});
    std::string report = editor.Stop();
    if (report.find("saved") == std::string::npos) continue;
    ++saved;
    if (code != 0) ++met;
    EXPECT_TRUE(code == 0 || code == 32) << code << "\n" << log_;
    EXPECT_EQ(ReadAll(p), "saved\r\n") << "exit " << code << "\n" << log_;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
  }
  std::cout << "[          ] " << saved << " saves, " << met
            << " met by the run\n";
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
