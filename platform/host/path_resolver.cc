#include "platform/host/path_resolver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/dos_names.h"
#include "platform/host/dos_alias.h"
#include "platform/host/entry_calls.h"

namespace zarnel::platform::host {
namespace {

int64_t MonotonicNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

#ifdef CLOCK_MONOTONIC_COARSE
int64_t CoarseNs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}
#endif

}  // namespace

PathResolver::PathResolver(const DriveMap& drives)
    : drives_(drives), clock_(MonotonicNs) {
#ifdef CLOCK_MONOTONIC_COARSE
  // The clock of the last tick costs a fifth of the exact one, read a few
  // times a file; the window shrinks by its step so that no state is ever
  // trusted for longer than kRecheckNs.
  struct timespec step;
  if (clock_getres(CLOCK_MONOTONIC_COARSE, &step) == 0 && step.tv_sec == 0 &&
      step.tv_nsec <= kRecheckNs / 4) {
    clock_ = CoarseNs;
    window_ = kRecheckNs - step.tv_nsec;
  }
#endif
}

DirView* PathResolver::ViewAt(const std::string& path) {
  return ViewAt(path, clock_(), nullptr);
}

DirView* PathResolver::ViewAt(const std::string& path, int64_t now,
                              int64_t* checked_at) {
  auto hit = checked_.find(path);
  if (hit != checked_.end() && now - hit->second.second < window_) {
    if (checked_at) *checked_at = hit->second.second;
    return hit->second.first;
  }
  // A directory looked at again may have become another one.
  memo_until_ = INT64_MIN;
  if (checked_at) *checked_at = now;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (hit != checked_.end()) checked_.erase(hit);
    return nullptr;
  }
  DirView* view = nullptr;
  if (hit != checked_.end() && Ours(*hit->second.first, st, now)) {
    view = hit->second.first;
    view->path = path;
  } else {
    view = views_.Get(path, st);
  }
  if (view) view->looked_ns = now;
  if (view && hit != checked_.end()) {
    hit->second = {view, now};
  } else if (view) {
    checked_.emplace(path, std::make_pair(view, now));
  } else if (hit != checked_.end()) {
    checked_.erase(hit);
  }
  return view;
}

bool PathResolver::Ours(DirView& view, const struct stat& st, int64_t now) {
  // A change by somebody else within the same window as ours goes unseen
  // until the next, as one within the quick answers' window does anyway;
  // a mark older than that proves nothing, and the view is looked at.
  bool ours = view.own_ns != INT64_MIN && now - view.own_ns < window_ &&
              uint64_t(st.st_dev) == view.dev &&
              uint64_t(st.st_ino) == view.ino;
  view.own_ns = INT64_MIN;
  if (!ours) return false;
  view.mtime_ns = MtimeNs(st);
  view.ctime_ns = CtimeNs(st);
  return true;
}

void PathResolver::Touch(DirView& view, const std::string& dir_path,
                         bool busy) {
  // A batch changes a directory many times a millisecond: a look at its
  // times after each change would cost as much as a change's own look.
  int64_t now = clock_();
  if (view.looked_ns != INT64_MIN && now - view.looked_ns < window_ / 2) {
    view.own_ns = now;
    return;
  }
  views_.Touch(view, dir_path);
  view.looked_ns = now;
  view.own_ns = busy ? now : INT64_MIN;
}

DosError PathResolver::Locate(std::string_view path, Place& p) {
  path = path.substr(0, path.find('\0'));  // names end at a zero byte
  const std::string_view given = path;
  int drive = drives_.current;
  if (path.size() >= 2 && path[1] == ':') {
    char letter = AsciiUpper(path[0]);
    if (letter < 'A' || letter > 'Z') return kPathNotFound;
    drive = letter - 'A';
    path.remove_prefix(2);
  }
  if (!drives_.Has(drive)) return kPathNotFound;
  p.drive = drive;
  // A batch names the same directory many times a millisecond: its walk
  // is kept as long as the views it went through would be.
  size_t cut = path.size();
  while (cut > 0 && !IsPathSeparator(path[cut - 1])) --cut;
  std::string_view tail = path.substr(cut);
  std::string_view walk_key = given.substr(0, given.size() - tail.size());
  int64_t now = clock_();
  if (tail != "." && tail != "..") {
    if (now < memo_until_ && walk_key == memo_key_) {
      p.dir_path = memo_path_;
      return Finish(p, tail, now, memo_view_);
    }
    auto walked = walks_.find(walk_key);
    if (walked != walks_.end() && now - walked->second.when < window_) {
      p.dir_path = walked->second.dir_path;
      int64_t checked = 0;
      DosError err = Finish(p, tail, now, nullptr, &checked);
      if (p.dir) Memo(walk_key, p, std::min(walked->second.when, checked));
      return err;
    }
  }
  std::vector<std::string> comps;
  if ((path.empty() || !IsPathSeparator(path[0])) && drive == drives_.current)
    comps = drives_.cwd;
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  std::string_view last = parts.back();
  parts.pop_back();
  for (std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!comps.empty()) comps.pop_back();
      continue;
    }
    if (HasWildcards(part)) return kPathNotFound;
    DirView* view = ViewAt(drives_.PathOf(drive, comps), now, nullptr);
    const DosNameTable::Item* item =
        view ? LookupIn(*view, DosKey(part)) : nullptr;
    if (!item || !item->second.is_dir) return kPathNotFound;
    comps.push_back(item->first);
  }
  if (last == "." || last == "..") {
    p.dot_name = true;
    p.dot = std::string(last);
    last = {};
  }
  p.dir_path = drives_.PathOf(drive, comps);
  memo_until_ = INT64_MIN;
  if (p.dot_name) return Finish(p, last, now);
  auto walked = walks_.find(walk_key);
  if (walked == walks_.end())
    walks_.emplace(std::string(walk_key), Walk{p.dir_path, now});
  else
    walked->second = {p.dir_path, now};
  int64_t checked = 0;
  DosError err = Finish(p, last, now, nullptr, &checked);
  if (p.dir) Memo(walk_key, p, std::min(now, checked));
  return err;
}

void PathResolver::Memo(std::string_view walk_key, const Place& p,
                        int64_t since) {
  memo_key_.assign(walk_key);
  memo_path_ = p.dir_path;
  memo_view_ = p.dir;
  memo_until_ = since + window_;
}

DosError PathResolver::Finish(Place& p, std::string_view last, int64_t now,
                              DirView* known, int64_t* checked_at) {
  p.dir = known ? known : ViewAt(p.dir_path, now, checked_at);
  if (!p.dir) return kPathNotFound;
  p.last.assign(last);
  if (last.empty()) return kOk;
  p.key = DosKey(last);
  p.device = DeviceOf(last);
  if (HasWildcards(last)) return kOk;
  if (const DosNameTable::Item* item = LookupIn(*p.dir, p.key)) {
    p.exists = true;
    p.is_dir = item->second.is_dir;
    p.host = item->first;
    p.dos = item->second.dos.str();
  }
  return kOk;
}

std::string PathResolver::DosPathOf(const std::string& real, size_t limit) {
  std::string_view rest;
  int d = drives_.DriveOf(real, &rest);
  if (d < 0) return {};
  // Each component takes a name and a backslash at least: a path that
  // cannot fit is known before any directory is read.
  size_t comps = 0;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '/' && (i == 0 || rest[i - 1] == '/')) ++comps;
  }
  if (3 + (comps > 0 ? 2 * comps - 1 : 0) > limit) return {};
  std::string out = std::string(1, char('A' + d)) + ":\\";
  std::string dir = drives_.roots[d];
  bool first = true;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string comp(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view()
                                           : rest.substr(slash + 1);
    if (comp.empty()) continue;
    DirView* view = ViewAt(dir);
    const DosNameTable::Entry* e = view ? FindIn(*view, comp) : nullptr;
    if (!e) return {};
    if (!first) out += '\\';
    out += e->dos.view();
    if (out.size() > limit) return {};
    first = false;
    dir = Join(dir, comp);
  }
  return out;
}

void PathResolver::Enter(DirView& view, const std::string& dir_path,
                         const std::string& key, const std::string& host,
                         const std::string& bind, bool is_dir,
                         bool touch) {
  std::string dos;
  if (!bind.empty() && view.names.Bind(host, bind, is_dir)) {
    dos = bind;
  } else {
    // A partial view names a plain name it knows free; an alias needs
    // every name of its group.
    if (!view.complete) {
      std::string plain = PlainDosName(host);
      if (plain.empty() || LookupIn(view, DosKey(plain)) != nullptr)
        views_.Complete(view);
    }
    dos = view.names.Add(host, is_dir);
  }
  std::string dos_key = DosKey(dos);
  if (!view.absent.empty()) {
    view.absent.erase(dos_key);
    view.absent.erase(key);
  }
  if (dos_key != key) view.bound[key] = host;
  if (!view.gone.empty()) view.gone.erase(key);
  if (touch) Touch(view, dir_path);
}

const DosNameTable::Item* PathResolver::LookupIn(DirView& view,
                                                 const std::string& key) {
  if (const DosNameTable::Item* item = view.Lookup(key)) return item;
  if (view.complete || view.absent.count(key)) return nullptr;
  if (!Probe(view, key)) views_.Complete(view);
  return view.Lookup(key);
}

const DosNameTable::Entry* PathResolver::FindIn(DirView& view,
                                                const std::string& host) {
  if (const DosNameTable::Entry* e = view.names.Find(host)) return e;
  if (view.complete) return nullptr;
  std::string plain = PlainDosName(host);
  if (!plain.empty()) {
    std::string key = DosKey(plain);
    if (view.absent.count(key)) return nullptr;  // no such file or directory
    if (Probe(view, key)) {
      if (const DosNameTable::Entry* e = view.names.Find(host)) return e;
      if (view.absent.count(key)) return nullptr;
    }
  }
  // A long name, or a spelling that lost its plain name to another: its
  // alias depends on the whole directory.
  views_.Complete(view);
  return view.names.Find(host);
}

std::string PathResolver::NaturalNameIn(DirView& view,
                                        const std::string& host) {
  std::string plain = PlainDosName(host);
  if (!view.complete &&
      (plain.empty() || LookupIn(view, DosKey(plain)) != nullptr))
    views_.Complete(view);
  return view.names.NaturalName(host);
}

bool PathResolver::Probe(DirView& view, const std::string& key) {
  std::string name = NameOfKey(key);
  // A tilde may be an alias, which only the whole listing can tell.
  if (name.find('~') != std::string::npos) return false;
  // A device's name, or one that no plain name or alias can be: free.
  if (PlainDosName(name) != name) {
    view.absent.insert(key);
    return true;
  }
  std::vector<size_t> letters;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] >= 'A' && name[i] <= 'Z') letters.push_back(i);
  }
  // A spelling asked for costs about what an entry read costs.
  if ((int64_t{1} << letters.size()) > view.size / 32) return false;
  int dfd = DirFd(view, view.path);
  if (dfd < 0) return false;
  // Spellings in byte order (an upper-case letter sorts before its lower
  // case, so the first letter is the highest bit): the first that is a
  // file or directory is the smallest, and no later one needs asking.
  const size_t n = letters.size();
  std::string spelling = name;
  for (uint32_t mask = 0; mask < (1u << n); ++mask) {
    for (size_t b = 0; b < n; ++b) {
      bool lower = mask >> (n - 1 - b) & 1;
      spelling[letters[b]] = char(name[letters[b]] + (lower ? 32 : 0));
    }
    // Most are asked in vain: the cheaper question first. Only a plain
    // "not there" counts; a sandbox may refuse the call itself.
    if (faccessat(dfd, spelling.c_str(), F_OK,
                  AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno == ENOENT)
      continue;
    struct stat st;
    if (fstatat(dfd, spelling.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
    return view.names.Bind(spelling, name, S_ISDIR(st.st_mode));
  }
  view.absent.insert(key);
  return true;
}

}  // namespace zarnel::platform::host
