/*
 * Resolves a name one component at a time, following its links itself, into the real directory
 * reached and the components left over. Walk takes components from a queue and keeps a stack of
 * real names in step with the descriptor each next step is opened from. A NameWalker holds the
 * start directory open between walks, so names under the same start share one open; WalkName uses
 * a fresh walker each time.
 */
#include "platform/host/name_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {
namespace {

// A directory is only passed through, never read here.
#if defined(O_PATH)
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW;
#elif defined(O_SEARCH)
constexpr int kStepFlags = O_SEARCH | O_DIRECTORY | O_NOFOLLOW;
#else
constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
#endif
constexpr int kMaxLinks = 40;  // as the kernel's ELOOP

std::vector<std::string> Split(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '/') {
      if (i > start) out.emplace_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::string ReadLinkAt(int dir_fd, const std::string& name, size_t size) {
  // One byte more than the expected length: a result that fills the buffer may be cut short, so
  // only a shorter one is taken as whole.
  std::string target(size + 1, '\0');
  for (;;) {
    ssize_t n = readlinkat(dir_fd, name.c_str(), target.data(), target.size());
    if (n < 0) return {};
    if (size_t(n) < target.size()) {
      target.resize(size_t(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

}  // namespace

std::string WalkedName::DirPath() const {
  std::string path;
  for (const auto& c : dir) path += '/' + c;
  return path.empty() ? "/" : path;
}

WalkedName WalkName(const std::string& start, std::string_view name) {
  NameWalker walker;
  return walker.Walk(start, name);
}

WalkedName NameWalker::Walk(const std::string& start, std::string_view name) {
  struct Part {
    std::string name;
    bool from_link;
  };
  std::deque<Part> pending;
  for (auto& c : Split(name)) pending.push_back({std::move(c), false});
  bool absolute = !name.empty() && name[0] == '/';
  // The start's components go on the stack unchecked, so start must itself be free of links.
  std::vector<std::string> stack =
      absolute ? std::vector<std::string>() : Split(start);
  const std::string from = absolute ? "/" : start;
  if (!held_.valid() || held_path_ != from) {
    held_.reset(OpenRetry(from.c_str(), kStepFlags));
    held_path_ = from;
  }
  // The directory reached so far: the held start, or one of this walk's.
  UniqueFd own;
  int at = held_.get();
  auto move_to = [&](UniqueFd next) {
    // Closes the previous step's directory, so next must already be open; the held start is only
    // borrowed and stays open.
    own = std::move(next);
    at = own.get();
  };
  // Where the outermost link being followed was met.
  bool in_link = false;
  std::vector<std::string> link_dir, link_rest;
  int links = 0;

  WalkedName w;
  // A failure inside a link is reported from the outermost link, not from its target. With x in /d
  // linking to gone/y, the name x/f gives dir /d and rest x, f.
  auto not_found = [&](const Part& p) {
    if (p.from_link && in_link) {
      w.dir = std::move(link_dir);
      w.rest = std::move(link_rest);
      return w;
    }
    w.dir = std::move(stack);
    w.rest = {p.name};
    for (const auto& q : pending) w.rest.push_back(q.name);
    return w;
  };
  if (at < 0) {
    w.dir = std::move(stack);
    for (const auto& q : pending) w.rest.push_back(q.name);
    return w;
  }
  while (!pending.empty()) {
    Part p = std::move(pending.front());
    pending.pop_front();
    // A component of the name itself means the last link's whole expansion has been passed.
    if (!p.from_link) in_link = false;
    if (p.name == ".") continue;
    if (p.name == "..") {
      // The directories on the stack have no links: ".." is the parent.
      if (stack.empty()) continue;
      UniqueFd up(OpenAtRetry(at, "..", kStepFlags));
      if (!up.valid()) return not_found(p);
      move_to(std::move(up));
      stack.pop_back();
      continue;
    }
    struct stat st;
    if (fstatat(at, p.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return not_found(p);
    if (S_ISLNK(st.st_mode)) {
      std::string target = ReadLinkAt(at, p.name, size_t(st.st_size));
      // Counted over the whole walk, nested links included, so a loop of links ends here.
      if (target.empty() || ++links > kMaxLinks) return not_found(p);
      if (!in_link) {
        in_link = true;
        link_dir = stack;
        link_rest = {p.name};
        for (const auto& q : pending) link_rest.push_back(q.name);
      }
      if (target[0] == '/') {
        UniqueFd root(OpenRetry("/", kStepFlags));
        if (!root.valid()) return not_found(p);
        move_to(std::move(root));
        stack.clear();
      }
      std::vector<std::string> comps = Split(target);
      // Backwards onto the front, so they come out in order before what was waiting: target a/b
      // ahead of c gives a, b, c.
      for (auto it = comps.rbegin(); it != comps.rend(); ++it)
        pending.push_front({std::move(*it), true});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // If a link took the directory's place since the fstatat, this open fails rather than
      // following it.
      UniqueFd down(OpenAtRetry(at, p.name.c_str(), kStepFlags));
      if (!down.valid()) return not_found(p);
      move_to(std::move(down));
      stack.push_back(std::move(p.name));
      continue;
    }
    if (!pending.empty()) return not_found(p);  // a file on the way
    w.dir = std::move(stack);
    w.rest = {std::move(p.name)};
    w.exists = true;
    w.regular = S_ISREG(st.st_mode);
    return w;
  }
  // The name ended on a directory, which is dir itself, with rest left empty; an empty name ends
  // here with the start.
  w.dir = std::move(stack);
  w.exists = w.is_dir = true;
  return w;
}

}  // namespace zarnel::platform::host
