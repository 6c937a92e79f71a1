#ifndef ZARNEL_TESTS_E2E_RUN_BINARY_H_
#define ZARNEL_TESTS_E2E_RUN_BINARY_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zarnel::e2e {

// The program as user uid runs it: the built binary, or for another user a
// copy that user can reach. Call it before a fork.
const std::string& ProgramFor(int uid);

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::string& path);

// One run of the real binary.
struct RunOptions {
  std::vector<std::string> args;  // after the program name
  std::string stdin_data;         // piped in (when !stdin_terminal)
  bool stdin_from_devnull = false;
  std::string stdin_path;        // standard input is this file
  bool stdin_terminal = false;   // standard input is the pseudo-terminal
  bool stdout_terminal = false;  // standard output is the pseudo-terminal
  std::string stdout_path;       // redirect standard output to this file
  bool stdout_closed = false;    // a pipe whose reader has gone
  bool stdout_unread = false;    // a pipe read only after the program ended
  bool terminal = false;         // run in a pseudo-terminal session
  // In a terminal session standard error is the terminal unless this names
  // a file to redirect it to ("/dev/null", a log).
  std::string stderr_path;
  // The piped standard input stays open this long after its data went in,
  // so that the program waits on the pipe.
  int stdin_hold_ms = 0;
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added/overridden
  // Keys typed on the terminal, each after the screen shows its prompt.
  std::vector<std::pair<std::string, std::string>> answers;
  // Only a hung run meets it: a busy machine on two cores makes a long
  // run several times slower.
  int timeout_seconds = 120;

  // Faults, set up in the child before the program starts.
  long long rlimit_fsize = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  int run_as_uid = -1;          // setuid/setgid after the files are made
  int run_as_gid = -1;
  // Sent to the program this many milliseconds after it was started.
  int signal_after_ms = -1;
  int signal_number = 0;
  // Called with an answer's index just before its keys are typed.
  std::function<void(size_t)> before_answer;
  // Called in the child last of all, just before the program starts: the
  // limits, signals and descriptors it inherits.
  std::function<void()> before_exec;
  // Called once with the terminal's master side this many milliseconds
  // after the start (another program changing the settings, keys typed).
  int act_after_ms = -1;
  std::function<void(int master)> act;
  // With ZARNEL_TEST_PAUSE in env: called each time the program has
  // stopped itself at a point (the count of stops before, from 0); the
  // program is continued when it returns.
  std::function<void(int stop)> at_pause;
  // Sent to the program at its first stop, after at_pause, before it is
  // continued.
  int signal_at_pause = 0;
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;     // standard output (when piped)
  std::string err;     // standard error
  std::string screen;  // what the pseudo-terminal received
  bool timed_out = false;
  // Terminal settings before and after, as the session's master saw them.
  bool termios_same = true;
  // The settings as sampled while the program ran (before act), each
  // compared with those before: false when any sample differed.
  bool termios_untouched = true;
  int termios_samples = 0;
  // The local and output modes just before each answer's keys went in.
  struct Modes {
    unsigned lflag = 0;
    unsigned oflag = 0;
  };
  std::vector<Modes> at_answers;
  bool signal_sent = false;  // signal_number went out before the end
  int pauses = 0;            // times the program stopped at a test point
  double seconds = 0;        // from start to end
};

RunResult RunZarnel(const RunOptions& options);

// A fresh directory under the temporary directory, removed afterwards.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::string& parent);  // under parent instead
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& contents,
                    int mode = 0644) const;
  std::string Read(const std::string& name) const;

 private:
  std::string path_;
};

// A run in dir with its drive C there and standard input empty: the usual
// run of a test in a scratch directory.
RunOptions InDir(const TempDir& dir, std::vector<std::string> args);

// Whether text holds part.
bool Has(const std::string& text, const std::string& part);

}  // namespace zarnel::e2e

#endif  // ZARNEL_TESTS_E2E_RUN_BINARY_H_
