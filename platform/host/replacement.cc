#include "platform/host/replacement.h"

#include <sys/file.h>
#include <sys/resource.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos_names.h"
#include "platform/host/entry_calls.h"
#include "platform/host/errno_map.h"
#include "platform/host/provenance.h"
#include "platform/host/test_pause.h"

namespace zarnel::platform::host {

bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool Unchanged(const struct stat& now, const struct stat& then) {
  return SameInode(now, then) && now.st_size == then.st_size &&
         MtimeNs(now) == MtimeNs(then);
}

namespace {

// Times of whole seconds only: a file system that keeps no finer ones
// (or a file whose times were set so), where a rewrite within the second
// leaves them as they were.
bool WholeSeconds(const struct stat& st) {
  return MtimeNs(st) % 1000000000 == 0 && CtimeNs(st) % 1000000000 == 0;
}

// The text of the file open as fd, read again from its start, against
// what was read of it.
bool SameText(int fd, const ReadDigest& read) {
  ReadDigest again;
  char buffer[64 * 1024];
  for (off_t at = 0;;) {
    ssize_t n = RetryAfterSignal([&] { return pread(fd, buffer, sizeof buffer, at); });
    if (n < 0) return false;
    if (n == 0) break;
    again.Add(buffer, size_t(n));
    at += n;
  }
  return again.bytes() == read.bytes() && again.Value() == read.Value();
}

// The extended attributes of the file open as fd that it lets us see:
// their names, each ended by a NUL. False with errno set on a failure.
bool AttributeNames(int fd, std::string& names) {
#ifdef __linux__
  for (;;) {
    ssize_t n = flistxattr(fd, nullptr, 0);
    if (n < 0) return errno == ENOTSUP;  // none on this file system
    names.resize(size_t(n));
    if (n == 0) return true;
    n = flistxattr(fd, names.data(), names.size());
    if (n >= 0) {
      names.resize(size_t(n));
      return true;
    }
    if (errno != ERANGE) return false;  // grown meanwhile: again
  }
#else
  (void)fd;
  names.clear();
  return true;
#endif
}

bool AttributeValue(int fd, const char* name, std::string& value) {
#ifdef __linux__
  for (;;) {
    ssize_t n = fgetxattr(fd, name, nullptr, 0);
    if (n < 0) return false;
    value.resize(size_t(n));
    if (n == 0) return true;
    n = fgetxattr(fd, name, value.data(), value.size());
    if (n >= 0) {
      value.resize(size_t(n));
      return true;
    }
    if (errno != ERANGE) return false;
  }
#else
  (void)fd;
  (void)name;
  value.clear();
  return true;
#endif
}

// The access ACL: what it grants, the mode's group bits show as its mask.
constexpr char kAccessAcl[] = "system.posix_acl_access";

// Every extended attribute of from that can be seen, ACLs included (the
// system.posix_acl_* ones) unless without_acl, made the same on to; what
// to has of its own (a default ACL of its directory) and from has not,
// removed. seen, when given, gets a digest of from's names and values.
// False with errno set and the attribute's name in failed when one cannot
// be kept.
bool KeepAttributes(int from, int to, std::string& failed,
                    bool without_acl = false, uint64_t* seen = nullptr,
                    bool only_missing = false, bool* acl_set = nullptr,
                    const uint64_t* to_left = nullptr,
                    bool* to_changed = nullptr) {
#ifdef __linux__
  std::string have, want;
  if (!AttributeNames(from, want) || !AttributeNames(to, have)) return false;
  std::string value, theirs;
  if (to_left) {
    // What somebody put on `to` is told from the very list acted on: one
    // added after the list is not removed, one before it shows here.
    uint64_t now = 0;
    for (size_t at = 0; at < have.size(); at += std::strlen(&have[at]) + 1) {
      if (!AttributeValue(to, &have[at], theirs)) continue;
      ReadDigest one;
      one.Add(&have[at], std::strlen(&have[at]) + 1);
      one.Add(theirs.data(), theirs.size());
      now += one.Value();
    }
    only_missing = now != *to_left;
    if (to_changed) *to_changed = now != *to_left;
  }
  uint64_t all = 0;
  for (size_t at = 0; at < want.size(); at += std::strlen(&want[at]) + 1) {
    const char* name = &want[at];
    if (!AttributeValue(from, name, value)) {
      if (errno == ENODATA) continue;  // gone meanwhile
      failed = name;
      return false;
    }
    // In any order the system lists them.
    ReadDigest one;
    one.Add(name, std::strlen(name) + 1);
    one.Add(value.data(), value.size());
    all += one.Value();
    if (without_acl && std::strcmp(name, kAccessAcl) == 0) continue;
    if (AttributeValue(to, name, theirs) && (theirs == value || only_missing))
      continue;
    if (fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
      failed = name;
      return false;
    }
    if (acl_set && std::strcmp(name, kAccessAcl) == 0) *acl_set = true;
  }
  if (seen) *seen = all;
  for (size_t at = 0; at < have.size() && !only_missing;
       at += std::strlen(&have[at]) + 1) {
    const char* name = &have[at];
    if (without_acl && std::strcmp(name, kAccessAcl) == 0) continue;
    bool wanted = false;
    for (size_t w = 0; w < want.size() && !wanted; w += std::strlen(&want[w]) + 1)
      wanted = std::strcmp(&want[w], name) == 0;
    if (!wanted && fremovexattr(to, name) != 0 && errno != ENODATA) {
      failed = name;
      return false;
    }
  }
#else
  (void)from;
  (void)to;
  (void)failed;
  (void)without_acl;
  (void)only_missing;
  (void)acl_set;
  if (seen) *seen = 0;
#endif
  return true;
}

}  // namespace

uint64_t AttributesDigest(int fd) {
  uint64_t all = 0;
#ifdef __linux__
  std::string names, value;
  if (!AttributeNames(fd, names)) return ~uint64_t(0);
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (!AttributeValue(fd, name, value)) continue;
    ReadDigest one;
    one.Add(name, std::strlen(name) + 1);
    one.Add(value.data(), value.size());
    all += one.Value();
  }
#else
  (void)fd;
#endif
  return all;
}

DosError HoldLock(int fd) {
  if (RetryAfterSignal([&] { return flock(fd, LOCK_EX | LOCK_NB); }) == 0)
    return kOk;
  return errno == EWOULDBLOCK ? kSharingViolation : kOk;
}

namespace {

// A descriptor of the same open file: it shares the file's lock and
// position, and closes on its own.
DosError Own(int fd, UniqueFd& out) {
  out.reset(fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return out.valid() ? kOk : DosErrorOf(errno);
}

}  // namespace

// --- one replacement ---

DosError Replacement::Begin(DirView& view, const std::string& dir_path,
                            const std::string& input, int input_fd,
                            const struct stat& input_opened,
                            std::shared_ptr<const ReadDigest> digest,
                            const std::string& made_host, int made_fd,
                            const struct stat& made_st) {
  assert(!Active());
  // The callers' own descriptors, lent until their handles close
  // (TakeOver): no copy of either while nothing but the caller uses them.
  UniqueFd in(input_fd), made(made_fd);
  input_lent_ = made_lent_ = true;
  made_st_ = made_st;
  view_ = &view;
  dir_path_ = dir_path;
  input_ = input;
  made_host_ = made_host;
  input_fd_ = std::move(in);
  input_st_ = input_opened;
  digest_ = std::move(digest);
  made_ = std::move(made);
  return kOk;
}

Replacement::~Replacement() {
  // Committed, abandoned or left: a replacement is always ended.
  assert(!Active());
}

bool Replacement::Replaces(const struct stat& st) const {
  return Active() && SameInode(st, input_st_);
}

DosError Replacement::Abandon(PathResolver& resolver) {
  int rc = 0;
  struct stat st;
  if (StatIn(*view_, dir_path_, made_host_, st) == 0 &&
      SameInode(st, made_st_)) {
    rc = UnlinkIn(*view_, dir_path_, made_host_);
    if (rc == 0) {
      view_->names.Remove(made_host_);
      resolver.Touch(*view_, dir_path_);
    }
  }
  int err = errno;
  Leave();
  return rc == 0 ? kOk : DosErrorOf(err);
}

void Replacement::Leave() {
  // A descriptor still lent goes back to its handle, open.
  if (made_lent_) made_.release();
  if (input_lent_) input_fd_.release();
  made_lent_ = input_lent_ = false;
  made_.reset();
  input_fd_.reset();
  digest_.reset();
}

bool Replacement::TakeOver(int fd) {
  if (fd < 0) return false;
  if (made_lent_ && made_.get() == fd) {
    made_lent_ = false;
    return true;
  }
  if (input_lent_ && input_fd_.get() == fd) {
    input_lent_ = false;
    return true;
  }
  return false;
}

DosError Replacement::OwnAll() {
  for (auto [fd, lent] : {std::pair<UniqueFd*, bool*>{&made_, &made_lent_},
                          {&input_fd_, &input_lent_}}) {
    if (!*lent) continue;
    UniqueFd own;
    if (DosError err = Own(fd->get(), own)) return err;
    fd->release();
    *fd = std::move(own);
    *lent = false;
  }
  return kOk;
}

// --- the batch ---

void ReplacementBatch::Fail(DosError error, const std::string& where,
                            int err) {
  if (!failed_.empty() || error == kOk) return;
  failed_ = where;
  failed_errno_ = err;
}

size_t ReplacementBatch::MaxPending() {
  if (max_pending_ == 0) {
    struct rlimit files;
    rlim_t soft = getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 256;
    if (soft == RLIM_INFINITY || soft > 1088) soft = 1088;
    // Three descriptors each: the input's lock, the new file's, and at the
    // settling its directory's, where each is in a directory of its own.
    max_pending_ = soft > 80 ? std::min<size_t>(size_t(soft - 64) / 3, 512) : 4;
  }
  return max_pending_;
}

void ReplacementBatch::HoldBack(Pending&& p) {
  pending_names_[p.view].insert(p.name);
  pending_bytes_ += p.made.st_size;
  pending_.push_back(std::move(p));
}

bool ReplacementBatch::Touches(const Place& p) const {
  if (pending_.empty()) return false;
  auto names = pending_names_.find(p.dir);
  if (names == pending_names_.end()) return false;
  if (p.last.empty() || HasWildcards(p.last)) return true;
  return p.exists && names->second.count(p.host) != 0;
}

int ReplacementBatch::Drop(DirView& view, const std::string& dir_path,
                           const std::string& temp, const struct stat& made) {
  struct stat st;
  if (StatIn(view, dir_path, temp, st) != 0 || !SameInode(st, made)) return 0;
  if (UnlinkIn(view, dir_path, temp) != 0) return -1;
  view.names.Remove(temp);
  resolver_.Touch(view, dir_path);
  return 0;
}

int ReplacementBatch::DropHeld(Pending& p, const struct stat& made) {
  // Its descriptors go first: a batch refused for want of one (its
  // directory could not be opened again) still has room to remove it.
  p.input_lock.reset();
  p.made_lock.reset();
  return Drop(*p.view, p.dir_path, p.temp, made);
}

DosError ReplacementBatch::Swap(DirView& view, const std::string& dir_path,
                                const std::string& temp,
                                const std::string& name,
                                const struct stat& made,
                                const struct stat& old, const Looked& look,
                                bool touch) {
  PauseAt("before-exchange");
  if (ExchangeIn(view, dir_path, temp, name) == 0) {
    PauseAt("after-exchange");
    // Somebody may have moved the name, or written to the input, since we
    // looked: then the exchange is undone and nothing replaced. What the
    // name held at the exchange is now under temp; that it is the file
    // looked at is the check (the name itself is looked at only to undo).
    // A change of its mode, owner or attributes meanwhile is the user's,
    // meant for the file whatever its text: the new file takes it.
    struct stat now_old, now_new;
    std::string changed;
    DosError check = StatIn(view, dir_path, temp, now_old) == 0 &&
                             SameInode(now_old, old)
                         ? AfterExchange(look.input_fd, look.made_fd, old,
                                         made, look.attrs, look.digest,
                                         look.text, changed)
                         : kSharingViolation;
    if (check != kOk) {
      int err = check == kSharingViolation ? 0 : errno;
      // Undone only while the name still holds our file: a third file
      // there (a save renamed over it just now) is somebody's latest and
      // stays, and the old one beside it goes. No system call exchanges
      // names only if they are still what was seen, so a save in the
      // moment between this look and the undo is pushed aside still.
      PauseAt("before-undo");
      if (StatIn(view, dir_path, name, now_new) == 0 &&
          SameInode(now_new, made)) {
        ExchangeIn(view, dir_path, temp, name);
        Drop(view, dir_path, temp, made);
      } else {
        Drop(view, dir_path, temp, old);
      }
      PauseAt("after-undo");
      errno = err;
      return check;
    }
    if (UnlinkIn(view, dir_path, temp) != 0) return DosErrorOf(errno);
    ReportKept(Join(dir_path, name), changed);
  } else if (errno == ENOENT) {
    // The input went meanwhile (another run replaced it): so does ours.
    Drop(view, dir_path, temp, made);
    return kFileNotFound;
  } else if (errno == EINVAL || errno == ENOSYS) {
    // No exchange on this file system: a rename over it, in one step too;
    // the old file, still open, gives its metadata as they are then, and
    // a change of its text in that moment can no longer be undone.
    if (ReplaceIn(view, dir_path, temp, name) != 0) return DosErrorOf(errno);
    std::string changed;
    AfterExchange(look.input_fd, look.made_fd, old, made, look.attrs, nullptr,
                  look.text, changed);
    ReportKept(Join(dir_path, name), changed);
  } else {
    // Refused by the system (an immutable or append-only input): the
    // converted text goes with the refusal, nothing is left beside it.
    int err = errno;
    Drop(view, dir_path, temp, made);
    errno = err;
    return DosErrorOf(err);
  }
  view.names.Remove(temp);
  if (touch) resolver_.Touch(view, dir_path);
  return kOk;
}

std::string ReplacementBatch::SetAside(DirView& view,
                                       const std::string& dir_path,
                                       const std::string& host) {
  if (next_aside_ == 0)
    next_aside_ = 1000000000ull + uint64_t(getpid() % 100000) * 10000;
  size_t dot = host.rfind('.');
  std::string extension = dot == std::string::npos ? "" : host.substr(dot);
  for (int tries = 0; tries < 100; ++tries) {
    std::string aside = std::to_string(next_aside_++) + extension;
    if (aside == host) continue;
    if (MoveIn(view, dir_path, host, aside) == 0) {
      view.names.Remove(host);
      resolver_.Touch(view, dir_path);
      return aside;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

DosError ReplacementBatch::CheckAtExchange(DirView& view,
                                           const std::string& dir_path,
                                           const std::string& name,
                                           const struct stat& then,
                                           const ReadDigest* digest,
                                           int input_fd, int made_fd,
                                           const Origin& text,
                                           struct stat& now,
                                           struct stat* made_now,
                                           LookedAttributes* attrs) {
  int dfd = DirFd(view, dir_path);
  if (dfd < 0) return DosErrorOf(errno);
  return CheckReplaceable(dfd, name, then, digest, input_fd, made_fd, text,
                          now, made_now, attrs);
}

DosError CheckReplaceable(int dfd, const std::string& name,
                          const struct stat& then, const ReadDigest* digest,
                          int input_fd, int made_fd,
                          const Origin& /*text: after the exchange*/,
                          struct stat& now, struct stat* made_now,
                          LookedAttributes* attrs) {
  if (fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? kFileNotFound : DosErrorOf(errno);
  if (!S_ISREG(now.st_mode)) return kFileNotFound;
  if (!Unchanged(now, then)) return kSharingViolation;
  // A change time moved (a chmod, or a rewrite whose time was put back),
  // or times too coarse to tell: the text itself decides, read again
  // from the very file under the name.
  if (CtimeNs(now) != CtimeNs(then) || WholeSeconds(then)) {
    bool whole = digest && digest->bytes() == then.st_size;
    if (!whole || !SameText(input_fd, *digest)) return kSharingViolation;
  }
  if (IsReadOnly(now)) return kAccessDenied;
  // The input's owner as it is now; an owner the runner may not give is
  // a refusal, never a change of owner. Its mode waits for the look after
  // the exchange (AfterExchange): until then the new file is its owner's
  // only, so that a neighbour's narrower mode is never widened meanwhile,
  // and marked (the sticky bit, which means nothing on a file), so that a
  // chmod of it by name right after the exchange shows.
  struct stat made;
  if (fstat(made_fd, &made) != 0) return DosErrorOf(errno);
  Origin held = OriginOf(now);
  held.mode = (held.mode & 0700) | S_ISVTX;
  // Only a change of owner can fail unseen: looked at again only then.
  bool to_give = made.st_uid != now.st_uid || made.st_gid != now.st_gid;
  TakeOrigin(made_fd, held, held, &made);
  if (fstat(made_fd, &made) != 0) return DosErrorOf(errno);
  if (to_give && (made.st_uid != now.st_uid || made.st_gid != now.st_gid)) {
    errno = EPERM;
    return kAccessDenied;
  }
  if (made_now) *made_now = made;  // its inode, size, mode and owner
  // Its other attributes too (the ACL, which grants, waits with the mode);
  // one that cannot be kept refuses the replacement rather than be lost.
  std::string failed;
  uint64_t seen = 0;
  if (!KeepAttributes(input_fd, made_fd, failed, true, &seen)) {
    if (errno == 0 || DosErrorOf(errno) != kAccessDenied) errno = EPERM;
    return kAccessDenied;
  }
  if (attrs) {
    attrs->input = seen;
    attrs->made = AttributesDigest(made_fd);
  }
  return kOk;
}

DosError AfterExchange(int input_fd, int made_fd, const struct stat& looked,
                       const struct stat& left, const LookedAttributes& attrs,
                       const ReadDigest* digest, const Origin& text,
                       std::string& changed, bool* theirs,
                       struct stat* made_after, uint64_t* made_attrs) {
  PauseAt("before-recheck");
  changed.clear();
  struct stat old;
  if (fstat(input_fd, &old) != 0) return DosErrorOf(errno);
  // The run's own exchange moved the change time: the text itself is read
  // again in its place, from the old file still open. (Of a file not read
  // whole, the times alone tell.)
  if (old.st_size != looked.st_size || MtimeNs(old) != MtimeNs(looked))
    return kSharingViolation;
  if (digest && digest->bytes() == looked.st_size &&
      !SameText(input_fd, *digest))
    return kSharingViolation;
  if (IsReadOnly(old)) {
    errno = EACCES;
    return kAccessDenied;
  }
  // What somebody did by name to the new file since the exchange is their
  // latest and stays; else it takes the old one's owner, attributes and
  // mode as they are now, in that order: a change of owner drops a
  // capability, and an ACL sets the group bits.
  struct stat made;
  if (fstat(made_fd, &made) != 0) return DosErrorOf(errno);
  bool owner_theirs =
      made.st_uid != left.st_uid || made.st_gid != left.st_gid;
  bool attrs_theirs = AttributesDigest(made_fd) != attrs.made;
  Origin base = OriginOf(old);
  if (owner_theirs) {
    base.uid = uint32_t(made.st_uid);
    base.gid = uint32_t(made.st_gid);
  }
  bool chowned = false;
  if (!owner_theirs &&
      (made.st_uid != old.st_uid || made.st_gid != old.st_gid)) {
    chowned = true;
    Origin owner = base;
    owner.mode = uint32_t(made.st_mode & 07777);
    TakeOrigin(made_fd, owner, owner, &made);
    if (fstat(made_fd, &made) != 0) return DosErrorOf(errno);
    if (made.st_uid != old.st_uid || made.st_gid != old.st_gid) {
      errno = EPERM;
      return kAccessDenied;
    }
  }
  std::string failed;
  uint64_t now_attrs = attrs.input;
  // Theirs changed: only what the old file has and the new one lacks.
  bool acl_set = false;
  PauseAt("before-carry");
  // Told again from the list it acts on, unless the run's own change of
  // owner dropped some (a capability) since the first look.
  if (!KeepAttributes(input_fd, made_fd, failed, false, &now_attrs,
                      attrs_theirs, &acl_set, chowned ? nullptr : &attrs.made,
                      &attrs_theirs)) {
    if (errno == 0 || DosErrorOf(errno) != kAccessDenied) errno = EPERM;
    return kAccessDenied;
  }
  // The mode last, looked at right before it is given: the moment in
  // which a chmod of the new file by name would be overwritten is as short
  // as two system calls. It is known here, not read back: a chmod by name
  // just after this one must not pass for it.
  if (fstat(made_fd, &made) != 0) return DosErrorOf(errno);
  // (An access ACL given just now set the permission bits to the old
  // file's, as its entries say.)
  uint32_t ours = uint32_t(left.st_mode & 07777);
  if (acl_set) ours = (ours & 07000) | uint32_t(old.st_mode & 0777);
  bool mode_theirs = (made.st_mode & 07777) != ours;
  uint32_t mode = uint32_t(made.st_mode & 07777);
  if (!mode_theirs) {
    mode = NarrowMode(base.mode, base, text.known ? text : base, made);
  } else {
    mode &= ~uint32_t(S_ISVTX);  // our mark only
  }
  if ((made.st_mode & 07777) != mode) fchmod(made_fd, mode);
  // A chmod that found the old file by its name just before the exchange
  // may reach it only now: the new file takes that too.
  for (int again = 0; again < 3 && !mode_theirs; ++again) {
    struct stat late;
    if (fstat(input_fd, &late) != 0 ||
        (late.st_mode & 07777) == (old.st_mode & 07777))
      break;
    old = late;
    base.mode = uint32_t(late.st_mode & 07777);
    mode = NarrowMode(base.mode, base, text.known ? text : base, made);
    fchmod(made_fd, mode);
  }
  // What another program did to the old file meanwhile, for the report.
  auto note = [&](const char* what) {
    if (!changed.empty()) changed += ", ";
    changed += what;
  };
  if ((old.st_mode & 07777) != (looked.st_mode & 07777)) note("mode");
  if (old.st_uid != looked.st_uid) note("owner");
  if (old.st_gid != looked.st_gid) note("group");
  if (now_attrs != attrs.input) note("attributes");
  if (mode_theirs || owner_theirs || attrs_theirs) note("the converted file");
  if (theirs) *theirs = mode_theirs || owner_theirs || attrs_theirs;
  // The new file as this left it, for an undo to tell what came since.
  if (made_after) {
    if (fstat(made_fd, made_after) != 0) *made_after = made;
    made_after->st_mode = (made_after->st_mode & ~07777u) | mode;
    // Its owner as given, not read back: a chown by name meanwhile must
    // not pass for the run's own either.
    made_after->st_uid = uid_t(base.uid);
    made_after->st_gid = gid_t(base.gid);
  }
  if (made_attrs)
    *made_attrs = attrs_theirs ? AttributesDigest(made_fd) : now_attrs;
  PauseAt("after-recheck");
  return kOk;
}

void ReportKept(const std::string& path, const std::string& changed) {
  if (changed.empty()) return;
  std::string line = path + ": " + changed +
                     " changed by another program during the conversion; "
                     "kept\n";
  // One write, whole, whatever thread.
  ssize_t rc = write(2, line.data(), line.size());
  (void)rc;
}

// --- done ahead ---

DosError ExchangedReplacement::Finish() {
  int rc = unlinkat(dfd, temp.c_str(), 0);
  int err = errno;
  input.reset();
  made.reset();
  errno = err;
  return rc == 0 || err == ENOENT ? kOk : DosErrorOf(err);
}

void ExchangedReplacement::Undo() {
  PauseAt("before-signal-undo");
  // What another program did to the new file since its exchange is theirs:
  // a change of its mode, owner or attributes goes back with the old file,
  // and a change of its text (or one that the times show but nothing
  // else does, as a rewrite with its time put back) keeps the new file.
  struct stat cur;
  bool keep_new = false;
  if (made.valid() && input.valid() && fstat(made.get(), &cur) == 0 &&
      SameInode(cur, made_st)) {
    bool meta = (cur.st_mode & 07777) != (made_st.st_mode & 07777) ||
                cur.st_uid != made_st.st_uid || cur.st_gid != made_st.st_gid;
    bool attrs = AttributesDigest(made.get()) != made_attrs;
    if (cur.st_size != made_st.st_size || MtimeNs(cur) != MtimeNs(made_st)) {
      keep_new = true;
    } else if (meta || attrs) {
      // Onto the old file while it is still under temp: only then does it
      // take the name back.
      if (cur.st_uid != old_st.st_uid || cur.st_gid != old_st.st_gid) {
        struct stat now;
        keep_new = fchown(input.get(), cur.st_uid, cur.st_gid) != 0 ||
                   fstat(input.get(), &now) != 0 || now.st_uid != cur.st_uid ||
                   now.st_gid != cur.st_gid;
      }
      std::string failed;
      if (!keep_new && attrs)
        keep_new = !KeepAttributes(made.get(), input.get(), failed);
      if (!keep_new && (meta || attrs))
        fchmod(input.get(), cur.st_mode & 07777);
    } else if (CtimeNs(cur) != CtimeNs(made_st)) {
      keep_new = true;
    }
  }
  if (keep_new) {
    struct stat now;
    if (fstatat(dfd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(now, old_st))
      unlinkat(dfd, temp.c_str(), 0);
  } else {
    UndoExchangeAt(dfd, name, temp, made_st, old_st);
  }
  PauseAt("after-signal-undo");
  input.reset();
  made.reset();
}

void UndoExchangeAt(int dfd, const std::string& name, const std::string& temp,
                    const struct stat& made_st, const struct stat& old_st) {
  struct stat now;
  if (fstatat(dfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      Unchanged(now, made_st) &&
      ExchangeAt(dfd, temp, name) == 0) {
    // The new file is under temp now, unless a rename moved in meanwhile.
    if (fstatat(dfd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        SameInode(now, made_st))
      unlinkat(dfd, temp.c_str(), 0);
  } else if (fstatat(dfd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
             SameInode(now, old_st)) {
    // Somebody's file under the name is their latest: it stays.
    unlinkat(dfd, temp.c_str(), 0);
  }
}

void ReplacementBatch::Defer(DosError error, const std::string& where,
                             int err) {
  if (deferred_ != kOk || error == kOk) return;
  deferred_ = error;
  deferred_where_ = where;
  deferred_errno_ = err;
}

void ReplacementBatch::NoteExchanged(DirView& view,
                                     const std::string& dir_path) {
  exchanged_dirs_.try_emplace(&view, dir_path);
}

DosError ReplacementBatch::Commit(Replacement&& r) {
  failed_.clear();
  failed_errno_ = 0;
  Replacement own = std::move(r);
  DirView& view = *own.view_;
  const std::string& dir_path = own.dir_path_;
  // Committed before its handles closed: it needs descriptors of its own.
  if (DosError err = own.OwnAll()) {
    int saved = errno;
    own.Leave();
    errno = saved;
    return err;
  }
  // The input's own name held back by an earlier replacement (one file
  // named twice): that one is done first.
  if (!pending_.empty()) {
    auto names = pending_names_.find(&view);
    if (names != pending_names_.end() && names->second.count(own.input_)) {
      if (DosError err = Settle()) {
        own.Leave();
        return err;
      }
    }
  }
  // On a disk its name moves aside first, so it must still be ours now;
  // elsewhere the exchange checks both names itself.
  bool lasting = durability_.Lasting(view, dir_path);
  struct stat at_name;
  if (lasting && (StatIn(view, dir_path, own.made_host_, at_name) != 0 ||
                  !SameInode(at_name, own.made_st_))) {
    own.Leave();
    return kAccessDenied;
  }
  // An input that somebody else removed meanwhile, or changed, is refused
  // here; our result of it goes too, rather than stay under a temporary
  // name.
  struct stat now, st;
  Looked look{own.input_fd_.get(), own.made_.get(), {}, own.digest_.get(),
              own.text_};
  // Where nothing is held back this is the last look before the exchange.
  PauseAt(lasting ? "" : "before-look");
  DosError check = CheckAtExchange(view, dir_path, own.input_, own.input_st_,
                                   own.digest_.get(), own.input_fd_.get(),
                                   own.made_.get(), own.text_, now, &st,
                                   &look.attrs);
  PauseAt(lasting ? "" : "after-look");
  if (check != kOk) {
    int err = errno;
    // Refused as deleting it would be (read-only, an owner the runner
    // cannot give): the converted text stays, but for an output, whose
    // text its input gives again.
    if (check == kAccessDenied && !own.text_.known) {
      // Without the look's mark, which nobody would read.
      struct stat left;
      if (fstat(own.made_.get(), &left) == 0 && (left.st_mode & S_ISVTX))
        fchmod(own.made_.get(), left.st_mode & 0777);
      own.Leave();
    } else {
      own.Abandon(resolver_);
    }
    errno = err;
    return check;
  }
  struct stat old_st = now;
  if (!lasting) {
    // Nothing here outlives a power loss: no flush to wait for.
    DosError err =
        Swap(view, dir_path, own.made_host_, own.input_, st, old_st, look);
    own.Leave();
    return err;
  }
  // On a disk the replacement waits for the batch's one flush; DOS sees
  // it done at once, and the two files stay locked until it is.
  // Where the times cannot tell a rewrite, the file is settled at once:
  // the shorter the wait, the less can change unseen.
  std::string aside = WholeSeconds(own.input_st_)
                          ? std::string()
                          : SetAside(view, dir_path, own.made_host_);
  if (aside.empty()) {
    DosError err = Settle();
    if (err == kOk && FsyncRetry(own.made_.get()) != 0)
      err = DosErrorOf(errno);
    if (err == kOk) err = durability_.SyncPending(view, dir_path, own.input_);
    PauseAt("before-look");
    if (err == kOk)
      err = CheckAtExchange(view, dir_path, own.input_, own.input_st_,
                            own.digest_.get(), own.input_fd_.get(),
                            own.made_.get(), own.text_, old_st, &st,
                            &look.attrs);
    PauseAt("after-look");
    if (err == kOk)
      err = Swap(view, dir_path, own.made_host_, own.input_, st, old_st, look);
    else if (err != kAccessDenied || own.text_.known)
      Drop(view, dir_path, own.made_host_, own.made_st_);
    if (err == kOk) err = durability_.SyncDirectory(view, dir_path);
    own.Leave();
    return err;
  }
  Pending p;
  p.view = &view;
  p.dir_path = dir_path;
  p.temp = aside;
  p.name = own.input_;
  p.made = st;
  p.old = old_st;
  p.input_lock = std::move(own.input_fd_);
  p.made_lock = std::move(own.made_);
  p.digest = own.digest_;
  p.text = own.text_;
  p.attrs = look.attrs;
  own.Leave();
  HoldBack(std::move(p));
  if (pending_.size() >= MaxPending() || pending_bytes_ >= kMaxPendingBytes)
    return Settle();
  return kOk;
}

DosError ReplacementBatch::Settle() {
  DosError deferred = std::exchange(deferred_, kOk);
  DosError err = SettleHeld();
  if (deferred == kOk) return err;
  // The earlier failure is the answer.
  failed_ = deferred_where_;
  failed_errno_ = deferred_errno_;
  return deferred;
}

DosError ReplacementBatch::SettleHeld() {
  failed_.clear();
  failed_errno_ = 0;
  if (pending_.empty() && exchanged_dirs_.empty()) return kOk;
  std::vector<Pending> batch = std::move(pending_);
  pending_.clear();
  pending_names_.clear();
  pending_bytes_ = 0;
  // Every new file of the batch on the disk before any takes a name.
  std::vector<int> files;
  files.reserve(batch.size());
  for (const Pending& p : batch) files.push_back(p.made_lock.get());
  size_t bad = 0;
  if (DosError e = Durability::Flush(files, bad)) {
    int saved = errno;
    Fail(e, Join(batch[bad].dir_path, batch[bad].temp), saved);
    // Not surely on the disk: nothing of the batch replaces anything.
    for (Pending& q : batch) DropHeld(q, q.made);
    return e;
  }
  DosError err = kOk;
  // Each directory synced once: the batch's, and those workers exchanged in.
  std::unordered_map<DirView*, std::string> dirs = std::move(exchanged_dirs_);
  exchanged_dirs_.clear();
  // The directories a walk had let go of are let go of again once done:
  // a batch over a wide tree must not keep one descriptor a directory.
  std::vector<DirView*> closed;
  for (const Pending& p : batch)
    if (!p.view->sync_fd.valid()) closed.push_back(p.view);
  for (Pending& p : batch) {
    if (err != kOk && !go_on_) {
      // After a file that could not be replaced, none is (the DOS way).
      DropHeld(p, p.made);
      dirs.try_emplace(p.view, p.dir_path);
      continue;
    }
    struct stat now, made = p.made;
    Looked look{p.input_lock.get(), p.made_lock.get(), p.attrs,
                p.digest.get(), p.text};
    PauseAt("before-look");
    DosError e = CheckAtExchange(*p.view, p.dir_path, p.name, p.old,
                                 p.digest.get(), p.input_lock.get(),
                                 p.made_lock.get(), p.text, now, &made,
                                 &look.attrs);
    PauseAt("after-look");
    if (e != kOk) {
      int err = errno;
      // Refused at the last moment: the converted text goes (the run
      // showed it done; a ten-digit name would mean nothing to anybody).
      DropHeld(p, p.made);
      errno = err;
    } else if (CtimeNs(now) != CtimeNs(p.old) &&
               FsyncRetry(p.made_lock.get()) != 0) {
      // The input's mode, owner or attributes changed while it waited and
      // the new file took them after its flush: they reach the disk
      // before its name does, as its data did.
      int err = errno;
      DropHeld(p, p.made);
      errno = err;
      e = DosErrorOf(err);
    } else {
      e = Swap(*p.view, p.dir_path, p.temp, p.name, made, now, look,
               false);
      if (e != kOk) {
        // Refused at the exchange (an immutable input): the converted
        // text goes, where it is still ours under its name.
        int saved = errno;
        DropHeld(p, made);
        errno = saved;
      }
    }
    if (e != kOk) {
      int saved = e == kSharingViolation ? 0 : errno;
      if (e == kAccessDenied && IsReadOnly(now)) saved = EACCES;
      if (go_on_) {
        late_.push_back({Join(p.dir_path, p.name), e, saved});
      } else if (err == kOk) {
        err = e;
        Fail(e, Join(p.dir_path, p.name), saved);
      }
    }
    dirs.try_emplace(p.view, p.dir_path);
  }
  // Done means on the disk: the names too, before the run says so.
  std::vector<int> dir_fds;
  std::vector<const std::string*> dir_paths;
  for (auto& [view, dir_path] : dirs) {
    resolver_.Touch(*view, dir_path);
    int fd = DirFd(*view, dir_path);
    if (fd < 0 && err == kOk) {
      int saved = errno;
      err = DosErrorOf(saved);
      Fail(err, dir_path, saved);
    }
    if (fd < 0) continue;
    dir_fds.push_back(fd);
    dir_paths.push_back(&dir_path);
  }
  if (DosError e = Durability::Flush(dir_fds, bad); e && err == kOk) {
    int saved = errno;
    err = e;
    Fail(e, *dir_paths[bad], saved);
  }
  for (DirView* view : closed) view->sync_fd.reset();
  return err;
}

}  // namespace zarnel::platform::host
