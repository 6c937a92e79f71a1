#ifndef ZARNEL_TESTS_E2E_RUN_BINARY_H_
#define ZARNEL_TESTS_E2E_RUN_BINARY_H_

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zarnel::e2e {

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
  bool terminal = false;         // run in a pseudo-terminal session
  std::string cwd;
  std::vector<std::pair<std::string, std::string>> env;  // added/overridden
  // Keys typed on the terminal, each after the screen shows its prompt.
  std::vector<std::pair<std::string, std::string>> answers;
  int timeout_seconds = 20;

  // Faults, set up in the child before the program starts.
  long long rlimit_fsize = -1;  // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  int run_as_uid = -1;          // setuid/setgid after the files are made
  int run_as_gid = -1;
  // Sent to the program this many milliseconds after it was started.
  int signal_after_ms = -1;
  int signal_number = 0;
  // Called with an answer's index just before its keys are typed.
  std::function<void(size_t)> before_answer;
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
  bool signal_sent = false;  // signal_number went out before the end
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

}  // namespace zarnel::e2e

#endif  // ZARNEL_TESTS_E2E_RUN_BINARY_H_
