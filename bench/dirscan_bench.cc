// Time per entry of a search over one directory and of resolving each match
// once afterwards, at 1,000, 10,000 and 100,000 files: the view of a
// directory must cost linear time.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/host_dos.h"

namespace {

using zarnel::platform::Handle;
using zarnel::platform::SearchRecord;
using zarnel::platform::host::HostDos;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Half plain 8.3 names, half long names that all share one alias group.
void Fill(const std::string& dir, int n) {
  char name[64];
  for (int i = 0; i < n; ++i) {
    // Index 0 gives f0000000.txt, which fits 8.3; index 1 gives "Report number 000001.txt", which
    // does not.
    if (i % 2)
      std::snprintf(name, sizeof name, "Report number %06d.txt", i);
    else
      std::snprintf(name, sizeof name, "f%07d.txt", i);
    // O_EXCL turns a repeated name into a failure, so a finished Fill leaves exactly n new files,
    // the number Measure checks the search against.
    int fd =
        open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0 || write(fd, "x\r\n", 3) != 3 || close(fd) != 0) {
      std::perror(name);
      std::exit(1);
    }
  }
}

struct Result {
  double search_ns;
  double resolve_ns;
};

Result Measure(int n) {
  char tmpl[] = "/tmp/zarnel-dirscan-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  std::string dir = tmpl;
  Fill(dir, n);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir);

  // A new HostDos for each size starts without anything learnt from the directory of the size
  // before.
  HostDos dos;
  std::string err = dos.Init("C=" + dir);
  if (!err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    std::exit(1);
  }
  auto t0 = Clock::now();
  SearchRecord s;
  std::vector<std::string> names;
  // Any nonzero code ends the loop, whether the search is exhausted or has failed; the count check
  // below tells a short search from a full one.
  for (auto e = dos.FindFirst("C:\\*.*", 0x27, s); e == 0; e = dos.FindNext(s))
    names.push_back(s.name.str());
  double search = Seconds(t0);
  if (int(names.size()) != n) {
    std::fprintf(stderr, "found %zu of %d\n", names.size(), n);
    std::exit(1);
  }
  auto t1 = Clock::now();
  // The names are used just as the search returned them and through the same HostDos, so this pass
  // includes the benefit of whatever it kept from the search.
  for (const auto& name : names) {
    Handle h = 0;
    if (dos.Open("C:\\" + name, 0, h) != 0 || dos.Close(h) != 0) {
      std::fprintf(stderr, "cannot open %s\n", name.c_str());
      std::exit(1);
    }
  }
  double resolve = Seconds(t1);
  // The working directory is moved back out before the tree under it is removed.
  std::filesystem::current_path(old);
  std::filesystem::remove_all(dir);
  // Seconds for the whole pass become nanoseconds a file: 0.002 s over 1,000 files is 2,000 ns.
  return {search * 1e9 / n, resolve * 1e9 / n};
}

}  // namespace

int main() {
  std::printf("%8s %14s %14s\n", "files", "search ns/ea", "resolve ns/ea");
  Result first{}, last{};
  for (int n : {1000, 10000, 100000}) {
    Result r = Measure(n);
    if (n == 1000) first = r;
    last = r;
    std::printf("%8d %14.0f %14.0f\n", n, r.search_ns, r.resolve_ns);
  }
  // Both passes are summed per file. Linear cost keeps the ratio near 1, while quadratic cost
  // would bring it near 100, since the file count grows a hundredfold; the limit of 2 leaves room
  // for cache effects and noise.
  double ratio =
      (last.search_ns + last.resolve_ns) / (first.search_ns + first.resolve_ns);
  std::printf("per-entry time at 100000 / at 1000: %.2f (%s)\n", ratio,
              ratio <= 2.0 ? "linear" : "NOT linear");
  return ratio <= 2.0 ? 0 : 1;
}
