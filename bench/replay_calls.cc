// The kernel's floor of an in-place conversion: the system calls one small
// file costs, replayed from a plain loop over N files of a directory
// (f0.txt .. f<N-1>.txt), with no program around them. Two sequences:
//   safe      what zarnel asks per file on a RAM disk: open, look, read,
//             lock; create the temporary file, lock it, look at it and at
//             the directory; two screen lines; write, stamp; look at the
//             input, exchange the names, look at both, unlink, look at the
//             directory; close both
//   simple    a create, write, rename-over sequence as dos2unix runs it
//
//   replay_calls DIR N safe|simple
//
// Prints the time a file in microseconds. The directory's files are
// converted (CR dropped), so give it a fresh copy each run.

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

char in_buf[32768];
char out_buf[32768];

size_t Strip(ssize_t n) {
  size_t k = 0;
  for (ssize_t j = 0; j < n; ++j)
    if (in_buf[j] != '\r') out_buf[k++] = in_buf[j];
  return k;
}

void Safe(int dfd, int screen, const char* name) {
  const char* temp = "10444342.$$$";
  struct stat st, seen;
  int in = openat(dfd, name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW |
                                 O_CLOEXEC);
  fstat(in, &st);
  ssize_t n = read(in, in_buf, sizeof in_buf);
  flock(in, LOCK_EX | LOCK_NB);
  int out = openat(dfd, temp,
                   O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC,
                   0644);
  flock(out, LOCK_EX | LOCK_NB);
  fstat(out, &seen);
  fstat(dfd, &seen);
  (void)!write(screen, name, strlen(name));
  (void)!write(screen, "4096 bytes converted 0.0 seconds\n", 33);
  (void)!write(out, out_buf, Strip(n));
  struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  futimens(out, times);
  fstatat(dfd, name, &seen, AT_SYMLINK_NOFOLLOW);
  renameat2(dfd, temp, dfd, name, RENAME_EXCHANGE);
  fstatat(dfd, temp, &seen, AT_SYMLINK_NOFOLLOW);
  fstatat(dfd, name, &seen, AT_SYMLINK_NOFOLLOW);
  unlinkat(dfd, temp, 0);
  fstat(dfd, &seen);
  close(in);
  close(out);
}

void Simple(int dfd, const char* name, int i) {
  struct stat st;
  for (int j = 0; j < 5; ++j) fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW);
  int in = openat(dfd, name, O_RDONLY);
  char temp[32];
  snprintf(temp, sizeof temp, "d2utmp%06d", i);
  int out = openat(dfd, temp, O_RDWR | O_CREAT | O_EXCL, 0600);
  fcntl(out, F_GETFL);
  fstat(in, &st);
  ssize_t n = read(in, in_buf, sizeof in_buf);
  fstat(out, &st);
  (void)!read(in, in_buf + n, sizeof in_buf - size_t(n));
  close(in);
  (void)!write(out, out_buf, Strip(n));
  close(out);
  (void)!fchmodat(dfd, temp, 0644, 0);
  (void)!fchownat(dfd, temp, geteuid(), getegid(), 0);
  fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW);
  renameat(dfd, temp, dfd, name);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: replay_calls DIR N safe|simple\n");
    return 2;
  }
  int dfd = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int screen = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int n = atoi(argv[2]);
  bool safe = strcmp(argv[3], "safe") == 0;
  if (dfd < 0 || screen < 0 || n <= 0) {
    perror("replay_calls");
    return 1;
  }
  double t0 = Now();
  for (int i = 0; i < n; ++i) {
    char name[32];
    snprintf(name, sizeof name, "f%d.txt", i);
    if (safe)
      Safe(dfd, screen, name);
    else
      Simple(dfd, name, i);
  }
  printf("%.2f\n", (Now() - t0) / n * 1e6);
  return 0;
}
