// Time per level of resolving one command-line name through a chain of
// directories 250 to 2,000 deep, and of refusing one past the host's limit
// on a path: the cost of a name must be linear in its components.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/host/host_dos.h"

namespace {

using zarnel::platform::host::HostDos;
using Clock = std::chrono::steady_clock;

// d/d/.../d/f.txt below top, made through descriptors (its path may be
// longer than the host takes at once).
void MakeChain(const std::string& top, int levels) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels; ++i) {
    mkdirat(fd, "d", 0755);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  close(openat(fd, "f.txt", O_WRONLY | O_CREAT, 0644));
  close(fd);
}

void RemoveChain(const std::string& top, int levels) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels; ++i) {
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
  }
  unlinkat(fd, "f.txt", 0);
  for (int i = 0; i < levels; ++i) {
    int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
    close(fd);
    unlinkat(up, "d", AT_REMOVEDIR);
    fd = up;
  }
  close(fd);
}

// Microseconds per level of one resolution, the best of a few.
double Measure(int levels, std::string* dos_path) {
  char tmpl[] = "/tmp/zarnel-deepname-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string top = tmpl;
  MakeChain(top, levels);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(top);
  std::string name;
  for (int i = 0; i < levels; ++i) name += "d/";
  name += "f.txt";
  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    HostDos dos;
    if (!dos.Init("").empty()) std::exit(1);
    auto t0 = Clock::now();
    *dos_path = dos.ToDosArgument(name);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s < best) best = s;
  }
  std::filesystem::current_path(old);
  RemoveChain(top, levels);
  rmdir(top.c_str());
  return best * 1e6 / levels;
}

}  // namespace

int main() {
  std::printf("%8s %14s  %s\n", "levels", "us per level",
              "as the program sees it");
  double first = 0, last = 0;
  for (int levels : {250, 500, 1000, 2000, 3000, 6000}) {
    std::string dos;
    double us = Measure(levels, &dos);
    if (levels == 250) first = us;
    if (levels == 2000) last = us;
    std::printf("%8d %14.2f  %s\n", levels, us,
                dos.empty() ? "(refused: too long for the host)" : dos.c_str());
  }
  double ratio = last / first;
  std::printf("per-level time at 2000 / at 250: %.2f (%s)\n", ratio,
              ratio <= 2.0 ? "linear" : "NOT linear");
  return ratio <= 2.0 ? 0 : 1;
}
