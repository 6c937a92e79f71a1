/*
 * Runs the real binary as a child process and reports what it did, with scratch directories and
 * file helpers for the tests. A run forks, wires the child's standard descriptors to pipes, files
 * or a pseudo-terminal, applies the requested faults and execs. The parent then stays in one
 * polling loop that feeds input, types answers, sends signals, collects output and reaps the
 * child, until the output ends or a deadline passes. The loop is single-threaded, so the parent's
 * ends must be non-blocking. Setup failures in the child show up as exit codes 120 to 124 and 127.
 */
#include "tests/e2e/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utmp.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/exit_status.h"

namespace zarnel::e2e {
namespace {

// Seconds on the monotonic clock, so deadlines and durations do not jump when the wall clock is
// set.
double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Appends whatever can be read now. End of file, an empty non-blocking descriptor and a real error
// all return alike, so the caller cannot tell them apart. On a blocking descriptor this would wait
// for the writers to finish.
void Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

// Runs in the forked child and never returns. It leaves through _exit, not exit, so the parent's
// atexit handlers, such as the one in ProgramFor that deletes the program copy, do not run here.
[[noreturn]] void ExecChild(const RunOptions& o, const char* program) {
  if (o.rlimit_fsize >= 0) {
    // A full disk: writes past the limit come back short, then EFBIG.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {static_cast<rlim_t>(o.rlimit_fsize),
                           static_cast<rlim_t>(o.rlimit_fsize)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(122);
  }
  // Groups go first: once setuid has given up root, setgroups and setgid would be refused.
  if (o.run_as_gid >= 0 &&
      (setgroups(0, nullptr) != 0 || setgid(o.run_as_gid) != 0)) {
    _exit(123);
  }
  if (o.run_as_uid >= 0 && setuid(o.run_as_uid) != 0) _exit(124);
  if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(120);
  for (const auto& [k, v] : o.env) setenv(k.c_str(), v.c_str(), 1);
  // The pointers refer to strings owned by o and program, which stay alive until execv replaces
  // the process. The list must end in a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The parent ignores SIGPIPE, and an ignored signal stays ignored across exec. Without this
  // reset the program would get EPIPE instead of the usual signal.
  signal(SIGPIPE, SIG_DFL);
  if (o.before_exec) o.before_exec();
  execv(program, argv.data());
  _exit(127);
}

void SetNonBlocking(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

RunResult RunZarnel(const RunOptions& o) {
  // Resolved before the fork, so that a needed copy is made once in the parent. The pointer stays
  // valid because ProgramFor returns a reference to a static string.
  const char* program = ProgramFor(o.run_as_uid).c_str();
  RunResult r;
  // A program that stops reading early must not end the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2];
  // Piped input is the default even in a terminal session; only stdin_terminal, /dev/null or a
  // file path turns it off.
  bool pipe_in =
      !o.stdin_terminal && !o.stdin_from_devnull && o.stdin_path.empty();
  bool pipe_out = !o.stdout_terminal && o.stdout_path.empty();
  if (pipe_in && pipe(in_pipe) != 0) return r;
  if (pipe_out && pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) return r;

  int master = -1;
  struct termios before {};
  pid_t pid;
  double started = Now();
  if (o.terminal) {
    struct winsize ws = {25, 80, 0, 0};
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return r;
    // Taken before the child exists, so its own changes cannot come first.
    tcgetattr(master, &before);
    pid = fork();
    if (pid == 0) {
      close(master);
      // Starts a new session with the slave as its controlling terminal and puts it on descriptors
      // 0, 1 and 2. The redirections below then replace just those that are not meant to be the
      // terminal.
      if (login_tty(slave) != 0) _exit(121);
    } else {
      close(slave);
    }
  } else {
    pid = fork();
  }
  if (pid < 0) return r;
  if (pid == 0) {
    if (!o.terminal) setsid();  // no controlling terminal at all
    if (pipe_in) {
      dup2(in_pipe[0], 0);
    } else if (o.stdin_from_devnull || !o.stdin_path.empty()) {
      int fd = open(o.stdin_from_devnull ? "/dev/null" : o.stdin_path.c_str(),
                    O_RDONLY);
      dup2(fd, 0);
    }
    if (pipe_out) {
      dup2(out_pipe[1], 1);
    } else if (!o.stdout_path.empty()) {
      int fd = open(o.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
    }
    if (!o.terminal || !o.stderr_path.empty()) {
      int fd = o.stderr_path.empty() ? err_pipe[1]
                                     : open(o.stderr_path.c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 2);
    }
    // Drops the inherited pipe ends. If the child kept its copy of in_pipe[1], its own standard
    // input would never reach its end; a kept out_pipe[0] would hide a closed reader from it.
    for (int fd = 3; fd < 64; ++fd) close(fd);
    ExecChild(o, program);
  }
  // The parent lets go of the child's ends too; otherwise its reads would never see end of file
  // after the child has gone.
  if (pipe_in) close(in_pipe[0]);
  if (pipe_out) close(out_pipe[1]);
  bool acted = false;
  auto same_modes = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
           a.c_lflag == b.c_lflag && a.c_cflag == b.c_cflag;
  };
  close(err_pipe[1]);
  bool out_open = pipe_out;
  if (pipe_out && o.stdout_closed) {
    close(out_pipe[0]);
    out_open = false;
  }
  if (master >= 0) SetNonBlocking(master);
  if (pipe_in) {
    // Small inputs fit the pipe; larger ones are written as the child reads.
    SetNonBlocking(in_pipe[1]);
  }
  if (pipe_out) SetNonBlocking(out_pipe[0]);
  SetNonBlocking(err_pipe[0]);

  size_t written = 0;
  size_t answer = 0;
  size_t screen_seen = 0;
  double deadline = Now() + o.timeout_seconds;
  bool err_open = true, master_open = master >= 0;
  int status = 0;
  bool exited = false;
  while (true) {
    if (pipe_in && in_pipe[1] >= 0) {
      while (written < o.stdin_data.size()) {
        ssize_t n = write(in_pipe[1], o.stdin_data.data() + written,
                          o.stdin_data.size() - written);
        if (n <= 0) break;
        written += n;
      }
      // The hold counts from the start of the run, not from the last write: with stdin_hold_ms at
      // 500, the pipe closes no sooner than 0.5 s after started.
      bool held = Now() < started + o.stdin_hold_ms / 1000.0;
      if ((written == o.stdin_data.size() && !held) || (errno == EPIPE)) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
      }
    }
    // The search begins after the previous match, so a prompt that was already answered is not
    // matched again; the same prompt listed twice needs two appearances on the screen. At most one
    // answer is typed per turn of the loop.
    if (answer < o.answers.size() &&
        r.screen.find(o.answers[answer].first, screen_seen) !=
            std::string::npos) {
      screen_seen = r.screen.find(o.answers[answer].first, screen_seen) +
                    o.answers[answer].first.size();
      usleep(50000);
      if (o.before_answer) o.before_answer(answer);
      struct termios modes {};
      tcgetattr(master, &modes);
      r.at_answers.push_back({static_cast<unsigned>(modes.c_lflag),
                              static_cast<unsigned>(modes.c_oflag)});
      std::string keys = o.answers[answer].second;
      if (write(master, keys.data(), keys.size()) < 0) {
      }
      ++answer;
    }
    struct pollfd fds[3];
    int nfds = 0;
    // A reader that has stopped reading (a pager at its prompt) takes what
    // is left only once the program has ended.
    bool reading = out_open && (!o.stdout_unread || exited);
    if (reading) fds[nfds++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[nfds++] = {err_pipe[0], POLLIN, 0};
    if (master_open) fds[nfds++] = {master, POLLIN, 0};
    // Upper bound on the poll, since the child's exit or stop does not wake it; waitpid and the
    // timers below are checked at least about this often when nothing arrives.
    int wait_ms = 20;
    if (o.signal_number != 0 && o.signal_after_ms >= 0 && !r.signal_sent &&
        !exited) {
      double due = started + o.signal_after_ms / 1000.0;
      double now = Now();
      if (now >= due) {
        kill(pid, o.signal_number);
        r.signal_sent = true;
      } else {
        // Rounded up so that the loop does not spin just before the due time: with 3.4 ms left,
        // the wait is 3 + 1 = 4 ms.
        wait_ms = std::min(wait_ms, static_cast<int>((due - now) * 1000) + 1);
      }
    }
    if (o.act && !acted && !exited) {
      double due = started + o.act_after_ms / 1000.0;
      double now = Now();
      if (now >= due) {
        o.act(master);
        acted = true;
      } else {
        wait_ms = std::min(wait_ms, static_cast<int>((due - now) * 1000) + 1);
      }
    }
    // Sampling ends once act has run, because act may itself change the settings and the program
    // would be blamed for it.
    if (master >= 0 && !acted && !exited) {
      struct termios now {};
      if (tcgetattr(master, &now) == 0) {
        ++r.termios_samples;
        if (!same_modes(now, before)) r.termios_untouched = false;
      }
      wait_ms = std::min(wait_ms, 5);
    }
    if (nfds > 0) poll(fds, nfds, wait_ms);
    if (reading) {
      std::string got;
      Drain(out_pipe[0], got);
      r.out += got;
    }
    if (err_open) {
      std::string got;
      Drain(err_pipe[0], got);
      r.err += got;
    }
    if (master_open) {
      char buf[4096];
      ssize_t n;
      while ((n = read(master, buf, sizeof buf)) > 0) r.screen.append(buf, n);
      // Linux reports EIO on the master once the last slave descriptor is closed. EAGAIN only
      // means nothing to read yet and leaves it open.
      if (n < 0 && errno == EIO) master_open = false;
    }
    int waited = 0;
    // WUNTRACED makes waitpid report stops as well as the end. Each stop is handled and continued
    // here; the loop leaves with waited equal to pid only when the child has ended, and with 0
    // while it is running.
    while (!exited && (waited = waitpid(pid, &status,
                                        WNOHANG | WUNTRACED)) == pid &&
           WIFSTOPPED(status)) {
      if (o.at_pause) o.at_pause(r.pauses);
      // Sent while the child is still stopped, so the signal is pending and takes effect as
      // SIGCONT resumes it, before it gets any further. The count is raised afterwards, so 0 marks
      // the first stop.
      if (o.signal_at_pause != 0 && r.pauses == 0) {
        kill(pid, o.signal_at_pause);
        r.signal_sent = true;
      }
      ++r.pauses;
      kill(pid, SIGCONT);
    }
    if (!exited && waited == pid) {
      exited = true;
      r.seconds = Now() - started;
      // A leftover process that holds a pipe or the terminal open can delay the result by a second
      // at most.
      deadline = std::min(deadline, Now() + 1.0);  // collect what is left
    }
    if (exited && !out_open && !master_open) break;
    if (exited) {
      // Pipes reach their end once every writer is gone.
      struct pollfd p[2];
      int k = 0;
      if (out_open) p[k++] = {out_pipe[0], POLLIN, 0};
      if (err_open) p[k++] = {err_pipe[0], POLLIN, 0};
      poll(p, k, 0);
      bool more = false;
      // Only POLLIN counts as more to read; a bare hang-up means the pipe is empty and finished.
      for (int i = 0; i < k; ++i) more |= (p[i].revents & POLLIN) != 0;
      // The terminal is read until it reports its last writer gone.
      if (!more && !master_open) break;
    }
    if (Now() > deadline) {
      // After a normal exit the deadline merely ends the collecting and is no timeout. A hung
      // child is killed and reaped with a blocking wait, so status is final below: signal is
      // SIGKILL and exit_code stays -1.
      if (!exited) {
        r.timed_out = true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        exited = true;
        r.seconds = Now() - started;
      }
      break;
    }
  }
  if (master >= 0) {
    struct termios after {};
    if (tcgetattr(master, &after) == 0) {
      r.termios_same = same_modes(before, after);
    }
    close(master);
  }
  if (pipe_in && in_pipe[1] >= 0) close(in_pipe[1]);
  if (out_open) close(out_pipe[0]);
  close(err_pipe[0]);
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  // Every end the program comes to is one the manual lists; 120 to 127
  // are this runner's own, before the program started.
  if (WIFEXITED(status) && !app::IsExitStatus(r.exit_code) &&
      (r.exit_code < 120 || r.exit_code > 127)) {
    ADD_FAILURE() << "the program ended with " << r.exit_code
                  << ", which app/exit_status.h does not list";
  }
  return r;
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}

// mkdtemp fills in the X characters in place, hence the writable buffer. On failure path_ is
// empty, and the destructor then removes nothing.
TempDir::TempDir(const std::string& parent) {
  std::string tmpl = parent + "/zarnel-e2e-XXXXXX";
  char* made = mkdtemp(tmpl.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) {
    // Read-only entries left by a test must not stop the clean-up.
    for (auto& e : std::filesystem::recursive_directory_iterator(path_, ec)) {
      // The iterator enters a directory only when it advances, after this call, so a directory
      // without permissions is opened up before it is read.
      chmod(e.path().c_str(), 0755);
    }
    std::filesystem::remove_all(path_, ec);
  }
}

// The temporary stream is closed at the end of its statement, before chmod, so a read-only mode
// does not hinder the writing, and the umask does not alter the final mode. Directories in name
// must already exist.
std::string TempDir::Write(const std::string& name, const std::string& contents,
                           int mode) const {
  std::string p = path_ + "/" + name;
  std::ofstream(p, std::ios::binary) << contents;
  chmod(p.c_str(), mode);
  return p;
}

std::string TempDir::Read(const std::string& name) const {
  std::ifstream f(path_ + "/" + name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& ProgramFor(int uid) {
  static const std::string built = ZARNEL_BINARY;
  if (uid < 0 || uid == int(geteuid())) return built;
  // The build tree may lie where another user cannot reach it (a clone in
  // a private temporary directory): such a user runs a copy in a directory
  // that everybody may enter, made once and removed at the end.
  static const std::string copy = [] {
    std::string tmpl =
        std::filesystem::temp_directory_path().string() + "/zarnel-program-XXXXXX";
    if (!mkdtemp(tmpl.data())) return std::string(ZARNEL_BINARY);
    // mkdtemp creates the directory with mode 0700, which would keep the other user out.
    chmod(tmpl.c_str(), 0755);
    std::string path = tmpl + "/zarnel";
    std::error_code ec;
    std::filesystem::copy_file(ZARNEL_BINARY, path, ec);
    if (ec || chmod(path.c_str(), 0755) != 0) return std::string(ZARNEL_BINARY);
    // Static so that the captureless atexit handler can use it. It is constructed before the
    // handler is registered, so it is destroyed only after the handler has run.
    static const std::string dir = tmpl;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
    return path;
  }();
  return copy;
}

RunOptions InDir(const TempDir& dir, std::vector<std::string> args) {
  RunOptions o;
  o.cwd = dir.path();
  o.args = std::move(args);
  o.stdin_from_devnull = true;
  o.env = {{"ZARNEL_DRIVES", "C=" + dir.path()}};
  return o;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace zarnel::e2e
