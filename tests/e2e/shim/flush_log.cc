// Preloaded into the program by the flush-order tests: every flush and
// every rename the program asks of the C library, one line each, in the
// order they were made, into the file ZARNEL_FLUSH_LOG_TO names. Files are
// named by device and inode (a file made unnamed has no path to show).
//   fsync DEV:INO         fsync or fdatasync of that file or directory
//   syncfs DEV            syncfs of that file system
//   exchange DEV:INO DIR  renameat2 RENAME_EXCHANGE: the file first named
//                         (DEV:INO) takes the other's name in DIR (DEV:INO)
//   rename DEV:INO DIR    any other rename of that file in directory DIR
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_log = -1;

void Say(const char* line, int n) {
  if (g_log >= 0 && n > 0 && write(g_log, line, size_t(n)) < 0) {
  }
}

// "dev:ino" of what fd is, or of name in directory dirfd.
bool IdOf(int dirfd, const char* name, char* out, size_t size) {
  struct stat st;
  int rc = name ? fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW)
                : fstat(dirfd, &st);
  if (rc != 0) return false;
  snprintf(out, size, "%llu:%llu", (unsigned long long)st.st_dev,
           (unsigned long long)st.st_ino);
  return true;
}

void SayFile(const char* what, int fd) {
  char id[64], line[128];
  if (IdOf(fd, nullptr, id, sizeof id))
    Say(line, snprintf(line, sizeof line, "%s %s\n", what, id));
}

void SayRename(const char* what, int dirfd, const char* name) {
  char id[64], dir[64], line[192];
  if (IdOf(dirfd, name, id, sizeof id) && IdOf(dirfd, ".", dir, sizeof dir))
    Say(line, snprintf(line, sizeof line, "%s %s %s\n", what, id, dir));
}

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void Open() {
  const char* to = getenv("ZARNEL_FLUSH_LOG_TO");
  if (to && *to) g_log = open(to, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

}  // namespace

extern "C" {

int fsync(int fd) {
  static auto real = Next<int (*)(int)>("fsync");
  SayFile("fsync", fd);
  return real(fd);
}

int fdatasync(int fd) {
  static auto real = Next<int (*)(int)>("fdatasync");
  SayFile("fsync", fd);
  return real(fd);
}

int syncfs(int fd) {
  static auto real = Next<int (*)(int)>("syncfs");
  struct stat st;
  char line[64];
  if (fstat(fd, &st) == 0)
    Say(line, snprintf(line, sizeof line, "syncfs %llu\n",
                       (unsigned long long)st.st_dev));
  return real(fd);
}

int renameat2(int olddirfd, const char* oldpath, int newdirfd,
              const char* newpath, unsigned int flags) {
  static auto real =
      Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  int rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
  // Logged once done, under the name the file has now.
  if (rc == 0)
    SayRename(flags & RENAME_EXCHANGE ? "exchange" : "rename", newdirfd,
              newpath);
  return rc;
}

int renameat(int olddirfd, const char* oldpath, int newdirfd,
             const char* newpath) {
  static auto real =
      Next<int (*)(int, const char*, int, const char*)>("renameat");
  int rc = real(olddirfd, oldpath, newdirfd, newpath);
  if (rc == 0) SayRename("rename", newdirfd, newpath);
  return rc;
}

int rename(const char* oldpath, const char* newpath) {
  static auto real = Next<int (*)(const char*, const char*)>("rename");
  int rc = real(oldpath, newpath);
  if (rc == 0) SayRename("rename", AT_FDCWD, newpath);
  return rc;
}

}  // extern "C"
