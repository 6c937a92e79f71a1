/*
 * Works out the mode and owner a file takes from a base and an input origin, and the host names to
 * try for a DOS name. TakeOrigin changes the owner first, looks at the file again, then sets the
 * mode NarrowMode grants for the owner and group it really has. HasOrigin applies the same rules,
 * so a file already right is left alone. Spellings ranks candidate names from the view and from
 * SourceSpellings, which packs its texts into blocks and finds them by DOS key.
 */
#include "platform/host/provenance.h"

#include <limits.h>
#include <unistd.h>

#include <cstring>

#include "platform/dos_names.h"
#include "platform/host/dos_alias.h"

namespace zarnel::platform::host {
namespace {

// The owner a file should have after TakeOrigin.
Origin OwnerFor(const Origin& base, const Origin&) {
  return base.known && base.with_owner ? base : Origin();
}

std::string LowerText(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace

Origin OriginOf(const struct stat& st) {
  return {true, uint32_t(st.st_mode & 07777), uint32_t(st.st_uid),
          uint32_t(st.st_gid)};
}

Origin OriginOf(const GoneEntry& g) { return {true, g.mode, g.uid, g.gid}; }

uint32_t NarrowMode(uint32_t want, const Origin& base, const Origin& input,
                    const struct stat& now) {
  uint32_t mode = want & 07777;
  if (!input.known) {
    // Nothing known of the input's readers: group and others get no access, so 0644 becomes 0600.
    mode &= ~077u;
  } else {
    uint32_t others = input.mode & 07;
    uint32_t group =
        uint32_t(now.st_gid) == input.gid ? (input.mode >> 3) & 07 : others;
    // With want 0664 and input 0640, a file in the input's group gets 0640; in another group,
    // whose members were others to the input, it gets 0600.
    mode &= ~077u | (group << 3) | others;
  }
  // A set-id bit lends the owner's or group's rights, so it must not pass to a different one.
  if (uint32_t(now.st_uid) != base.uid) mode &= ~uint32_t(S_ISUID);
  if (uint32_t(now.st_gid) != base.gid) mode &= ~uint32_t(S_ISGID);
  return mode;
}

bool HasOrigin(const struct stat& st, const Origin& base, const Origin& input) {
  Origin owner = OwnerFor(base, input);
  if (owner.known &&
      (uint32_t(st.st_uid) != owner.uid || uint32_t(st.st_gid) != owner.gid))
    return false;
  uint32_t want = base.known ? base.mode : 0600;
  return (st.st_mode & 07777) ==
         NarrowMode(want, base.known ? base : owner, input, st);
}

void TakeOrigin(int fd, const Origin& base, const Origin& input,
                const struct stat* known) {
  struct stat now;
  if (known) {
    now = *known;
  } else if (fstat(fd, &now) != 0) {
    return;
  }
  if (HasOrigin(now, base, input)) return;
  Origin owner = OwnerFor(base, input);
  if (owner.known && (uint32_t(now.st_uid) != owner.uid ||
                      uint32_t(now.st_gid) != owner.gid)) {
    if (fchown(fd, owner.uid, owner.gid) != 0) {
      // Not ours to give away (EPERM): the file stays the caller's.
    }
    // The change may have failed or cleared set-id bits, so the mode is worked out from a fresh
    // look.
    if (fstat(fd, &now) != 0) return;
  }
  uint32_t want = base.known ? base.mode : 0600;
  uint32_t mode = NarrowMode(want, base.known ? base : owner, input, now);
  if ((now.st_mode & 07777) != mode) fchmod(fd, mode);
}

std::vector<std::pair<std::string, std::string>> Spellings(
    const DirView& view, const std::string& key,
    const SourceSpellings* source) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(4);
  if (auto g = view.gone.find(key); g != view.gone.end())
    out.emplace_back(g->second.host, g->second.dos);
  if (auto t = view.typed.find(key); t != view.typed.end())
    out.emplace_back(t->second, "");
  std::string name = NameOfKey(key);
  if (source) {
    std::string_view s = source->Find(key);
    // A source spelling counts only if its natural name in this view leads back to key.
    if (!s.empty() && DosKey(view.names.NaturalName(s)) == key)
      out.emplace_back(s, "");
  }
  out.emplace_back(LowerText(name), "");
  out.emplace_back(name, "");
  return out;
}

void SourceSpellings::Note(const std::string& key, std::string_view host) {
  // Spellings offers the lower-case name anyway, so storing it would waste room; an older note
  // must go, or it would come first.
  if (host == LowerText(NameOfKey(key))) {
    at_.Erase(key);
    return;
  }
  if (host.size() >= kBlock || Find(key) == host) return;
  if (kBlock - used_ < host.size() + 1) {
    if (blocks_.size() >= UINT32_MAX / kBlock) return;
    blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_ = 0;
  }
  char* to = blocks_.back().get() + used_;
  std::memcpy(to, host.data(), host.size());
  to[host.size()] = '\0';
  // One is added so that 0 is never stored; Find takes it off, then divides by kBlock for the
  // block and takes the remainder as the offset.
  auto start = static_cast<uint32_t>((blocks_.size() - 1) * kBlock + used_);
  used_ += host.size() + 1;
  if (uint32_t* at = at_.Find(key)) {
    *at = start + 1;
  } else {
    at_.Insert(key, start + 1);
  }
}

std::string_view SourceSpellings::Find(std::string_view key) const {
  const uint32_t* at = at_.Find(key);
  if (!at) return {};
  uint32_t start = *at - 1;
  return blocks_[start / kBlock].get() + start % kBlock;
}

bool UsableSpelling(std::string_view s) {
  return !s.empty() && s != "." && s != ".." && s.size() <= NAME_MAX &&
         s.find('/') == std::string_view::npos &&
         s.find('\0') == std::string_view::npos;
}

}  // namespace zarnel::platform::host
