// The neighbour the end-to-end tests run beside the program: another user
// (or another program of the same user) doing harm in a shared directory.
//
//   attacker UID MODE ARGS...
//
// UID is the user to become first (-1: stay). It runs until SIGTERM, then
// prints what it managed on standard output. Modes:
//   squat-temps DIR        temporary names from now on taken in every way:
//                          files and links that swap places, FIFOs and
//                          directories
//   swap-dir DIR A B       exchanges the entries DIR/A and DIR/B, over and
//                          over
//   squat-name DIR NAME    tries to create DIR/NAME, over and over; prints
//                          "got N"
//   lock-temps DIR         takes the lock of every temporary file that
//                          shows in DIR and holds it; prints "locked N"
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

bool BecomeUser(int uid) {
  if (uid < 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 &&
         setresuid(uid, uid, uid) == 0;
}

// The number a temporary name of this moment starts from.
unsigned TempNumberNow() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  return tm.tm_hour * 1000000u + tm.tm_min * 10000u +
         (tm.tm_sec > 59 ? 59 : tm.tm_sec) * 100u + ts.tv_nsec / 10000000;
}

std::string TempName(const std::string& dir, unsigned n) {
  return dir + "/" + std::to_string(n) + ".$$$";
}

int SquatTemps(const std::string& dir) {
  std::string bait = dir + "/bait";
  int fd = open(bait.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0666);
  if (fd >= 0) {
    if (write(fd, "nobody\n", 7) != 7) return 1;
    close(fd);
  }
  if (chmod(bait.c_str(), 0666) != 0) return 1;
  long taken = 0, swaps = 0;
  while (!g_stop) {
    // Two seconds ahead, every name; in pairs of a file and a link that
    // keep changing places.
    unsigned now = TempNumberNow();
    for (unsigned n = now; n < now + 200 && !g_stop; ++n) {
      std::string name = TempName(dir, n);
      switch (n % 6) {
        case 0:
        case 2:
          fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
          if (fd >= 0) {
            fchmod(fd, 0666);
            close(fd);
            ++taken;
          }
          break;
        case 1:
        case 3:
          if (symlink(bait.c_str(), name.c_str()) == 0) ++taken;
          break;
        case 4:
          if (mkfifo(name.c_str(), 0666) == 0) ++taken;
          break;
        default:
          if (mkdir(name.c_str(), 0777) == 0) ++taken;
          break;
      }
    }
    for (unsigned n = now - now % 6; n < now + 200 && !g_stop; n += 2) {
      if (renameat2(AT_FDCWD, TempName(dir, n).c_str(), AT_FDCWD,
                    TempName(dir, n + 1).c_str(), RENAME_EXCHANGE) == 0)
        ++swaps;
    }
  }
  printf("taken %ld swaps %ld\n", taken, swaps);
  return 0;
}

int SwapDir(const std::string& dir, const std::string& a,
            const std::string& b) {
  std::string pa = dir + "/" + a, pb = dir + "/" + b;
  long swaps = 0;
  while (!g_stop) {
    if (renameat2(AT_FDCWD, pa.c_str(), AT_FDCWD, pb.c_str(),
                  RENAME_EXCHANGE) == 0)
      ++swaps;
    // Each way long enough for a run to look, and short enough to change
    // under it.
    struct timespec pause = {0, 300000};
    nanosleep(&pause, nullptr);
  }
  printf("swaps %ld\n", swaps);
  return 0;
}

int SquatName(const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name;
  long got = 0;
  while (!g_stop) {
    int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
    if (fd >= 0) {
      ++got;
      close(fd);
    }
  }
  printf("got %ld\n", got);
  return 0;
}

// Another run of the program would lock a file it takes as its input: a
// temporary file it can lock is one its maker left unlocked.
int LockTemps(const std::string& dir) {
  long locked = 0;
  std::string names;
  printf("ready\n");
  while (!g_stop) {
    DIR* d = opendir(dir.c_str());
    if (!d) continue;
    while (struct dirent* e = readdir(d)) {
      size_t n = strlen(e->d_name);
      if (n <= 4 || strcmp(e->d_name + n - 4, ".$$$") != 0) continue;
      int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      // Only a file still under its temporary name counts: one the run
      // has just moved on (and let go) is no temporary file any more.
      struct stat held, named;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
          fstatat(dirfd(d), e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        ++locked;  // held until the end: the descriptor stays open
        names += std::string(" ") + e->d_name;
      } else {
        close(fd);
      }
    }
    closedir(d);
  }
  printf("locked %ld%s\n", locked, names.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: attacker UID MODE ARGS...\n");
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnTerm;
  sigaction(SIGTERM, &action, nullptr);
  if (!BecomeUser(atoi(argv[1]))) {
    perror("attacker: cannot become the user");
    return 3;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  std::string mode = argv[2];
  if (mode != "lock-temps") printf("ready\n");
  if (mode == "squat-temps") return SquatTemps(argv[3]);
  if (mode == "swap-dir" && argc == 6)
    return SwapDir(argv[3], argv[4], argv[5]);
  if (mode == "squat-name" && argc == 5) return SquatName(argv[3], argv[4]);
  if (mode == "lock-temps" && argc == 4) return LockTemps(argv[3]);
  fprintf(stderr, "attacker: unknown mode %s\n", mode.c_str());
  return 2;
}
