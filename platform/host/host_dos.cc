#include "platform/host/host_dos.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/host/host_dos_impl.h"
#include "platform/shown_text.h"

namespace zarnel::platform::host {

HostDos::HostDos() : impl_(std::make_unique<Impl>()) {
  for (int fd : {1, 2}) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      impl_->own_outputs[impl_->own_count++] = st;
  }
}
HostDos::HostDos(std::function<int64_t()> monotonic_ns) : HostDos() {
  impl_->resolver.SetClock(std::move(monotonic_ns));
}
HostDos::~HostDos() {
  // However the run ends, what it held back is done (a failure here has
  // nobody left to tell; each file stays the original or the converted):
  // the screen has reported those files converted. A replacement never
  // ended (a break, a signal, a run-time error on the way) removes its new
  // file: the input beside it is untouched, and a leftover would only be
  // litter for the user and the next batch. One a worker exchanged ahead
  // of a turn that never came gives the input its name back.
  for (auto& [id, r] : impl_->replacements) r.Abandon(impl_->resolver);
  for (auto& [id, x] : impl_->exchanged) x.Undo();
  impl_->exchanged.clear();
  impl_->replacements.clear();
  impl_->batch.Settle();
}

std::string HostDos::Init(std::string_view drive_map) {
  Impl& m = *impl_;
  if (std::string error = m.drives.Map(drive_map); !error.empty()) return error;
  char cwd[PATH_MAX];
  char real[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd) || !realpath(cwd, real))
    return std::string("cannot read the working directory: ") +
           std::strerror(errno);
  if (m.drives.automatic) {
    m.drives.RootAtWorkingDirectory(real);
    return {};
  }
  std::string dos = m.resolver.DosPathOf(real);
  if (dos.empty())
    return std::string("the working directory ") + real +
           " is on no drive of ZARNEL_DRIVES";
  m.drives.SetCurrent(real, dos);
  return {};
}

void HostDos::SetCommandLine(std::string tail, char switch_char) {
  tail_ = tail;
  switch_char_ = switch_char;
}

void HostDos::SetStandardHandles(std::unique_ptr<StandardHandles> handles) {
  standard_ = std::move(handles);
}

ClockReading HostDos::Clock() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  LocalTime(ts.tv_sec, tm);
  return {static_cast<uint16_t>(tm.tm_hour), static_cast<uint16_t>(tm.tm_min),
          static_cast<uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec),
          static_cast<uint16_t>(ts.tv_nsec / 10000000)};
}

std::string HostDos::ToDosArgument(std::string_view word, bool shortest,
                                   std::string* why) {
  std::string dos = host::ToDosArgument(impl_->resolver, impl_->drives, word,
                                        shortest, why, &impl_->walker);
  // A host name as typed, for the messages about a path that is not there:
  // what the user typed, not the DOS form made of it.
  bool dos_form = word.find('\\') != std::string_view::npos ||
                  (word.size() >= 2 && word[1] == ':');
  std::string key = FullDosKey(dos);
  if (!word.empty() && !dos_form && !key.empty()) {
    std::string host(word);
    if (host[0] != '/') host = impl_->drives.cwd_host + "/" + host;
    typed_paths_[key] = {std::move(host), std::string(word)};
  }
  return dos;
}

std::string HostDos::FullDosKey(std::string_view dos) const {
  const DriveMap& drives = impl_->drives;
  std::string full;
  if (dos.size() >= 3 && dos[1] == ':' && dos[2] == '\\') {
    full = dos;
  } else if (!dos.empty() && dos[0] != '\\' && dos.find(':') == dos.npos) {
    full = std::string(1, char('A' + drives.current)) + ":\\";
    if (!drives.cwd_dos.empty()) full += drives.cwd_dos + "\\";
    full += dos;
  }
  for (char& c : full) c = AsciiUpper(c);
  return full;
}

uint8_t HostDos::CurrentDrive() { return uint8_t(impl_->drives.current); }

DosError HostDos::CurrentDirectory(uint8_t drive, CountedText<64>& dir) {
  const DriveMap& drives = impl_->drives;
  int d = drive == 0 ? drives.current : drive - 1;
  if (!drives.Has(d)) return kInvalidDrive;
  if (d != drives.current) {
    dir.Clear();
    return kOk;
  }
  // Never a cut directory: a shorter one may be another directory.
  if (drives.cwd_dos.size() > CountedText<64>::kCapacity) return kPathNotFound;
  dir = drives.cwd_dos;
  return kOk;
}

DosError HostDos::FindFirst(std::string_view pattern, uint8_t attr_mask,
                            SearchRecord& search) {
  Impl& m = *impl_;
  search.matches.clear();
  search.next = 0;
  Place p;
  errno = 0;
  if (DosError err = m.Locate(pattern, p)) {
    // A directory that the runner may not read is no missing one: the
    // search is refused, with the directory and the system's reason.
    if (err != kPathNotFound || (errno != EACCES && errno != EPERM))
      return err;
    int denied = errno;
    size_t sep = pattern.find_last_of("\\:");
    std::string_view dir = ".";
    if (sep != std::string_view::npos) {
      // A drive's root keeps its backslash ("C:\\"), a drive its colon.
      bool root = pattern[sep] == ':' || (sep > 0 && pattern[sep - 1] == ':');
      dir = pattern.substr(0, root ? sep + 1 : sep);
    }
    return Failed(kAccessDenied, dir, denied);
  }
  if (p.last.empty() && !p.dot_name) return kPathNotFound;
  if (attr_mask == kAttrVolume) return kNoMoreFiles;  // no volume labels
  constexpr uint8_t kSpecial = kAttrHidden | kAttrSystem | kAttrDirectory;
  int dfd = DirFd(*p.dir, p.dir_path);
  if (dfd < 0) return kPathNotFound;
  // A subdirectory begins with its "." and ".." entries, as on a DOS disk.
  struct stat dir_st {};
  if ((attr_mask & kAttrDirectory) && p.dir_path != m.drives.roots[p.drive] &&
      (search.names_only || fstat(dfd, &dir_st) == 0)) {
    for (const char* dot : {".", ".."}) {
      if (p.dot_name ? p.dot != dot : !MatchesPattern(p.last, dot)) continue;
      DirEntry d;
      d.attr = kAttrDirectory;
      d.name = dot;
      if (!search.names_only) {
        if (IsReadOnly(dir_st)) d.attr |= kAttrReadOnly;
        d.stamp = StampOf(dir_st);
      }
      search.matches.push_back(d);
    }
  }
  // A name without wildcards is known by now (Locate learnt it); a
  // pattern needs every entry.
  if (!p.dot_name && HasWildcards(p.last)) {
    m.resolver.CompleteView(*p.dir);
    search.matches.reserve(search.matches.size() + p.dir->names.size());
  }
  auto match = [&](const std::string& host, bool is_dir, std::string_view dos) {
    uint8_t attr = is_dir ? kAttrDirectory : kAttrArchive;
    if (host[0] == '.') attr |= kAttrHidden;
    if ((attr & kSpecial) & ~attr_mask) return;
    if (!MatchesPattern(p.last, dos)) return;
    if (search.names_only) {
      // The view's listing tells names and kinds: a look at each entry
      // would tell nothing that the open of each input does not check.
      DirEntry d;
      d.attr = attr;
      d.name = dos;
      search.matches.push_back(d);
      return;
    }
    struct stat st;
    if (fstatat(dfd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (S_ISDIR(st.st_mode) != is_dir || !(S_ISREG(st.st_mode) || is_dir))
      return;
    if (IsReadOnly(st)) attr |= kAttrReadOnly;
    DirEntry d;
    d.attr = attr;
    d.name = dos;
    d.stamp = StampOf(st);
    d.size = is_dir ? 0 : int64_t(st.st_size);
    search.matches.push_back(d);
  };
  if (p.dot_name) return FindNext(search);
  if (!HasWildcards(p.last)) {
    // One entry at most, the one Locate found: a batch of names listed one
    // by one must not read a directory of thousands for each of them.
    if (p.exists) match(p.host, p.is_dir, p.dos);
    return FindNext(search);
  }
  for (const auto& [host, e] : p.dir->names.entries())
    match(host, e.is_dir, e.dos.view());
  return FindNext(search);
}

DosError HostDos::FindNext(SearchRecord& search) {
  if (search.next >= search.matches.size()) return kNoMoreFiles;
  const DirEntry& d = search.matches[search.next++];
  search.attr = d.attr;
  search.name = d.name;
  return kOk;
}

DosError HostDos::DeviceInfo(Handle handle, uint16_t& info) {
  if (handle <= 1 && standard_) return standard_->DeviceInfo(handle, info);
  info = 0;
  OpenFile* f = impl_->handles.Find(handle);
  if (!f) return kInvalidHandle;
  info = DeviceInfoWord(f->device, f->drive, f->written);
  return kOk;
}

namespace {

// True when the host path ends in the components of the word as typed,
// byte for byte; a word that goes up ("..") is taken as it came.
bool EndsAsTyped(std::string_view host, std::string_view word) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= word.size();) {
    size_t end = std::min(word.find('/', start), word.size());
    std::string_view part = word.substr(start, end - start);
    if (part == "..") return true;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    size_t slash = host.find_last_of('/');
    if (slash == std::string_view::npos || host.substr(slash + 1) != *it)
      return false;
    host = host.substr(0, slash);
  }
  return true;
}

// Takes the last non-empty component off path; empty when none is left.
std::string_view TakeLastComponent(std::string_view& path, bool dos) {
  auto separator = [dos](char c) { return c == '/' || (dos && c == '\\'); };
  while (!path.empty() && separator(path.back())) path.remove_suffix(1);
  size_t start = path.size();
  while (start > 0 && !separator(path[start - 1])) --start;
  std::string_view part = path.substr(start);
  path.remove_suffix(part.size());
  return part;
}

// The host path of the directory that a full DOS path names (a
// backslash at its end aside); empty when it names none.
std::string HostDirectoryOf(PathResolver& resolver, std::string_view dos_dir) {
  while (dos_dir.size() > 3 && dos_dir.back() == '\\') dos_dir.remove_suffix(1);
  Place p;
  if (resolver.Locate(dos_dir, p) != kOk || !p.exists || !p.is_dir ||
      p.device != Device::kNone)
    return {};
  return p.HostPath();
}

}  // namespace

void HostDos::SetNameStream(std::unique_ptr<NameStream> stream,
                            std::string shown) {
  names_stream_ = std::move(stream);
  names_shown_ = std::move(shown);
}

bool HostDos::NextStreamedName(StreamedName& next) {
  if (!names_stream_ || names_ended_) return false;
  next = StreamedName();
  std::string word;
  int err = 0;
  NameStream::Got got = names_stream_->Next(word, err);
  std::string ordinal = "name " + std::to_string(names_stream_->taken()) +
                        " of " + names_shown_;
  switch (got) {
    case NameStream::Got::kEnd:
      names_ended_ = true;
      return false;
    case NameStream::Got::kFailed:
      names_ended_ = true;
      if (err == EINTR) return false;  // a break: the run sees it
      next.failure = ReadErrorOf(err);
      next.reason = names_shown_ + ": " + std::strerror(err);
      return true;
    case NameStream::Got::kTooLong:
      next.failure = kPathNotFound;
      next.reason = ordinal + " is too long a path for this host";
      return true;
    case NameStream::Got::kName:
      break;
  }
  if (word.empty()) {
    next.failure = kFileNotFound;
    next.reason = ordinal + " is empty";
    return true;
  }
  std::string why;
  std::string dos = ToDosArgument(word, false, &why);
  if (dos.empty()) {
    next.failure = kPathNotFound;
    next.reason = ShownText(word) + " " + why;
    return true;
  }
  // Taken literally: a wildcard left in the DOS form is a name that is
  // not there (an existing one has an alias without it).
  if (HasWildcards(dos)) {
    next.failure = kFileNotFound;
    next.reason = ShownText(word) + ": No such file or directory";
    return true;
  }
  streamed_keys_.push_back(FullDosKey(dos));
  next.name = {std::move(dos), std::move(word)};
  return true;
}

void HostDos::StreamedNamesDone() {
  for (const std::string& key : streamed_keys_) typed_paths_.erase(key);
  streamed_keys_.clear();
}

std::string HostDos::HostPathOf(std::string_view dos_name) {
  Impl& m = *impl_;
  Place p;
  if (m.resolver.Locate(dos_name, p) != kOk) {
    // A directory on the way is missing: the name as the user typed it.
    auto typed = typed_paths_.find(FullDosKey(dos_name));
    return typed != typed_paths_.end() ? typed->second.first
                                       : std::string(dos_name);
  }
  if (p.device != Device::kNone) return std::string(dos_name);
  if (p.exists) return p.HostPath();
  if (p.dir && !p.dot_name && !p.key.empty() && !HasWildcards(p.last)) {
    for (const auto& spelling : Spellings(*p.dir, p.key, &m.source)) {
      if (UsableSpelling(spelling.first))
        return Join(p.dir_path, spelling.first);
    }
  }
  return Join(p.dir_path, p.last);
}

std::string HostDos::HostName(std::string_view dos_path) {
  // Every alias holds a tilde; a path without one is the host's own names,
  // unless the user typed a name that found a file of another spelling.
  auto typed = typed_paths_.empty() ? typed_paths_.end()
                                    : typed_paths_.find(FullDosKey(dos_path));
  if (typed == typed_paths_.end() && dos_path.find('~') == std::string_view::npos)
    return {};
  Place p;
  if (impl_->resolver.Locate(dos_path, p) != kOk || p.device != Device::kNone)
    return {};
  std::string host;
  if (p.exists) {
    host = p.HostPath();
    // "readme.txt" typed, README.TXT found: the file at stake is shown,
    // case included.
    if (typed != typed_paths_.end() && !EndsAsTyped(host, typed->second.second))
      return host;
  } else if (p.dir && !p.dot_name && !HasWildcards(p.last)) {
    host = HostPathOf(dos_path);  // as a create would spell it: as typed
  } else {
    host = Join(p.dir_path, p.last);
  }
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);
  // Component by component from the last: one that is not the host's own
  // name upper-cased needs the host path shown.
  std::string_view own_rest = host;
  for (;;) {
    std::string_view dos = TakeLastComponent(dos_path, true);
    if (dos.empty()) return {};
    std::string_view own = TakeLastComponent(own_rest, false);
    if (own.empty()) return {};
    if (own.size() != dos.size()) return host;
    for (size_t i = 0; i < own.size(); ++i)
      if (AsciiUpper(own[i]) != dos[i]) return host;
  }
}

std::string HostDos::HostEntryName(std::string_view dos_path) {
  Place p;
  if (impl_->resolver.Locate(dos_path, p) == kOk && p.exists &&
      p.device == Device::kNone && !p.host.empty())
    return p.host;
  return DosServices::HostEntryName(dos_path);
}

uint64_t HostDos::FileSystemOf(std::string_view dos_dir) {
  // Only a boundary of the walk: a directory swapped meanwhile is still
  // walked through the resolver's descriptors, never by this path.
  std::string host = HostDirectoryOf(impl_->resolver, dos_dir);
  // A drive's root ("C:\\") is no entry of a directory: its mapped root.
  if (host.empty() && dos_dir.size() >= 2 && dos_dir[1] == ':' &&
      dos_dir.find_first_not_of('\\', 2) == std::string_view::npos) {
    int drive = AsciiUpper(dos_dir[0]) - 'A';
    if (drive >= 0 && drive < 26) host = impl_->drives.roots[drive];
  }
  struct stat st;
  if (host.empty() || lstat(host.c_str(), &st) != 0) return 0;
  return uint64_t(st.st_dev) + 1;  // 0: cannot tell
}

void HostDos::SearchAhead(const std::vector<std::string>& dos_dirs,
                          int jobs) {
  std::vector<std::string> paths;
  paths.reserve(dos_dirs.size());
  for (std::string_view dir : dos_dirs) {
    std::string host = HostDirectoryOf(impl_->resolver, dir);
    if (!host.empty()) paths.push_back(std::move(host));
  }
  impl_->resolver.ReadAhead(paths, jobs);
}

void HostDos::LeaveDirectory(std::string_view dos_dir) {
  Impl& m = *impl_;
  // Workers use the views' descriptors as they are: none goes meanwhile.
  if (!m.exchanged.empty() || m.finish_elsewhere) return;
  std::string host = HostDirectoryOf(m.resolver, dos_dir);
  if (host.empty()) return;
  // Whoever needs it next (a held-back replacement, a search) opens it
  // again by its path and checks it is still the same directory.
  if (DirView* view = m.resolver.ViewAt(host)) view->sync_fd.reset();
}

std::string HostDos::DriveOfItsOwn(std::string_view dos_dir) {
  std::string host = HostDirectoryOf(impl_->resolver, dos_dir);
  if (host.empty()) return {};
  int d = impl_->drives.AddDrive(host);
  if (d < 0) return {};
  return std::string(1, char('A' + d)) + ":\\";
}

}  // namespace zarnel::platform::host
