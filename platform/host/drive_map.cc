/*
 * Translates between host paths and drive letters, with the root table as the state everything
 * shares. The table is filled from an explicit map or from the working directory, and later
 * lookups compare paths as plain text, so they rely on the roots being real paths. A blank map
 * leaves the table empty, and the current directory can be set only once its drive has a root.
 */
#include "platform/host/drive_map.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dos_names.h"

namespace zarnel::platform::host {

std::string Join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// An error returns at once and leaves the roots set so far in place, so the table counts only
// after an empty answer.
std::string DriveMap::Map(std::string_view spec) {
  for (auto& r : roots) r.clear();
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
      s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
      s.remove_suffix(1);
    return s;
  };
  spec = trim(spec);
  automatic = spec.empty();
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view item = trim(spec.substr(0, comma));
    // Without a comma, comma + 1 would wrap to 0 and the same item would be read again.
    spec = comma == std::string_view::npos ? std::string_view()
                                           : spec.substr(comma + 1);
    if (item.empty()) continue;
    std::string shown = "ZARNEL_DRIVES: \"" + std::string(item) + "\"";
    char letter = AsciiUpper(item[0]);
    if (item.size() < 3 || item[1] != '=' || letter < 'A' || letter > 'Z' ||
        item[2] != '/')
      return shown + " is not of the form C=/absolute/path";
    std::string& root = roots[letter - 'A'];
    if (!root.empty()) return shown + ": drive " + letter + ": is mapped twice";
    std::string path(item.substr(2));
    char real[PATH_MAX];
    // Resolving links and dropping trailing slashes lets the nesting test below compare text.
    if (!realpath(path.c_str(), real))
      return shown + ": " + std::strerror(errno);
    struct stat st;
    if (stat(real, &st) != 0 || !S_ISDIR(st.st_mode))
      return shown + ": not a directory";
    root = real;
  }
  // The added slash keeps "/mnt/data2" out of "/mnt/data"; "/" holds every path and is tested
  // apart, since "//" would match none.
  auto within = [](const std::string& inner, const std::string& outer) {
    return inner == outer || outer == "/" ||
           inner.compare(0, outer.size() + 1, outer + "/") == 0;
  };
  for (int a = 0; a < 26; ++a) {
    for (int b = a + 1; b < 26; ++b) {
      if (roots[a].empty() || roots[b].empty()) continue;
      if (within(roots[a], roots[b]) || within(roots[b], roots[a]))
        return std::string("ZARNEL_DRIVES: the roots of ") + char('A' + a) +
               ": (" + roots[a] + ") and " + char('A' + b) + ": (" + roots[b] +
               ") nest; drive roots must not nest";
    }
  }
  return {};
}

void DriveMap::RootAtWorkingDirectory(const std::string& real) {
  for (auto& r : roots) r.clear();
  roots[2] = real;
  if (real != "/") roots[25].assign(1, '/');
  SetCurrent(real, "C:\\");
}

int DriveMap::AddDrive(const std::string& real) {
  // A root already mapped keeps its letter. real must not be empty, or it would match the first
  // unused drive.
  for (int d = 0; d < 26; ++d) {
    if (roots[d] == real) return d;
  }
  // A, B and C are the drives DOS users know by heart; Z: may be "/".
  for (int d = 3; d < 26; ++d) {
    if (roots[d].empty()) {
      roots[d] = real;
      return d;
    }
  }
  return -1;
}

int DriveMap::DriveOf(std::string_view real, std::string_view* rest) const {
  int best = -1;
  size_t best_size = 0;
  for (int d = 0; d < 26; ++d) {
    const std::string& root = roots[d];
    // Only a longer root replaces the best one: with C: at "/home/u" and Z: at "/", "/home/u/a"
    // gives C: and "a", "/etc" gives Z: and "etc".
    if (root.empty() || (best >= 0 && root.size() <= best_size)) continue;
    bool holds = root == "/" ? !real.empty() && real[0] == '/'
                             : real.substr(0, root.size()) == root &&
                                   (real.size() == root.size() ||
                                    real[root.size()] == '/');
    if (!holds) continue;
    best = d;
    best_size = root.size();
  }
  if (best >= 0 && rest) {
    *rest = real.substr(std::min(real.size(), best_size));
    while (!rest->empty() && rest->front() == '/') rest->remove_prefix(1);
  }
  return best;
}

// dos needs its three leading characters and a capital letter, and real must lie at or below that
// drive's root.
void DriveMap::SetCurrent(const std::string& real, const std::string& dos) {
  current = dos[0] - 'A';
  cwd_host = real;
  cwd_dos = dos.substr(3);
  cwd.clear();
  const std::string& root = roots[current];
  std::string_view rest = std::string_view(cwd_host).substr(root.size());
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    // Under root "/mnt", "/mnt/a/b" leaves "/a/b": the leading slash adds no name, then "a" and
    // "b" follow.
    if (slash != 0) cwd.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
}

std::string DriveMap::PathOf(int drive,
                             const std::vector<std::string>& comps) const {
  std::string path = roots[drive];
  for (const auto& c : comps) path = Join(path, c);
  return path;
}

}  // namespace zarnel::platform::host
