// The simulated machine's drives, directories, files and handles.

#include <algorithm>
#include <stdexcept>

#include "platform/dos_codes.h"
#include "platform/dos_devices.h"
#include "platform/dos_names.h"
#include "platform/dos_stamp.h"
#include "platform/sequential_ahead.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_state.h"

namespace zarnel::platform::sim {
namespace {

// A search leaves out an entry that has one of these bits unless its mask asks for that bit.
// Read-only and archive are not among them, so they never hide an entry, and FoundUnder handles
// volume labels separately.
constexpr uint8_t kAttrSearchHidden =
    kAttrHidden | kAttrSystem | kAttrDirectory;
constexpr uint32_t kDefaultDirStamp = 0x5A8C6000;

using NodePtr = std::shared_ptr<Node>;
using State = SimMachine::State;

// A name as DOS stores it: upper case, the name cut to 8 characters and
// the extension to 3.
std::string NormalizeName(std::string_view raw) {
  // With no dot, find gives npos and the min falls back to 8. "longfilename.text" becomes
  // "LONGFILE.TEX", and "name." loses its dot and becomes "NAME", so both spellings reach the same
  // entry.
  std::string name;
  for (char c : raw) name += AsciiUpper(c);
  size_t dot = name.find('.');
  std::string base = name.substr(0, std::min<size_t>(dot, 8));
  if (dot == std::string::npos) return base;
  std::string ext = name.substr(dot + 1, 3);
  return ext.empty() ? base : base + "." + ext;
}

// Ask this of the component as written, not as stored: NormalizeName turns "." into an empty name.
// An empty component means that the path ended in a separator or had nothing after the drive.
bool IsDirectoryReference(std::string_view last) {
  return last.empty() || last == "." || last == "..";
}

// A path taken apart: the drive, the directories from the root (".", ".."
// and empty components resolved) and the last component as written.
struct Parsed {
  char drive = 'C';
  std::vector<std::string> dirs;
  std::string last;
};

// ".." at the root stays at the root instead of failing. Whether the directories exist is not
// checked here, since a path may be taken apart before they are made.
void Step(std::vector<std::string>& dirs, std::string_view component) {
  if (component.empty() || component == ".") return;
  if (component == "..") {
    if (!dirs.empty()) dirs.pop_back();
    return;
  }
  dirs.push_back(NormalizeName(component));
}

// With the current directory of C at \WORK, "C:SUB\A.TXT" gives the directories WORK and SUB and
// the last component "A.TXT"; "C:\SUB\A.TXT" gives SUB alone. An unknown drive is no error here:
// the directories just start empty, and the caller finds out when it looks up the drive.
Parsed Parse(const State& s, std::string_view text) {
  Parsed p;
  p.drive = s.current_drive;
  if (text.size() >= 2 && text[1] == ':') {
    p.drive = AsciiUpper(text[0]);
    text.remove_prefix(2);
  }
  bool absolute = !text.empty() && IsPathSeparator(text[0]);
  if (!absolute) {
    auto it = s.drives.find(p.drive);
    if (it != s.drives.end()) p.dirs = it->second.cwd;
  }
  size_t start = 0;
  // The index runs one past the text, so that its end closes a component as a separator does. That
  // final component goes to last without passing through Step, which lets callers see "..",
  // wildcards or an empty name as typed.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !IsPathSeparator(text[i])) continue;
    std::string_view component = text.substr(start, i - start);
    if (i == text.size()) {
      p.last = std::string(component);
    } else {
      Step(p.dirs, component);
    }
    start = i + 1;
  }
  return p;
}

// Gives a file one spelling however it was named, which is what lets close_failures be looked up
// by path. A file in the root comes out as "C:\NAME", with a single separator.
std::string FullPath(char drive, const std::vector<std::string>& dirs,
                     std::string_view name) {
  std::string path{drive, ':'};
  for (const std::string& d : dirs) path += "\\" + d;
  path += "\\";
  path += name;
  return path;
}

// The comparison is exact, so the name must already have been through NormalizeName. Deleted
// entries are null slots and are passed over.
NodePtr Child(const Node& dir, std::string_view name) {
  for (const NodePtr& child : dir.children)
    if (child && child->name == name) return child;
  return nullptr;
}

// Deleted slots are taken again first, as DOS reuses directory entries.
void Insert(Node& dir, NodePtr node) {
  for (NodePtr& slot : dir.children) {
    if (!slot) {
      slot = std::move(node);
      return;
    }
  }
  dir.children.push_back(std::move(node));
}

// The slot is emptied, not erased, so the other entries keep their order and Insert can fill the
// gap. Loops over children must therefore expect null.
void Remove(Node& dir, const NodePtr& node) {
  for (NodePtr& slot : dir.children)
    if (slot == node) slot = nullptr;
}

// An empty list gives the root itself. A file in the middle of the path counts as missing, just as
// an absent directory does.
NodePtr Walk(const Drive& drive, const std::vector<std::string>& dirs) {
  NodePtr node = drive.root;
  for (const std::string& d : dirs) {
    node = Child(*node, d);
    if (!node || !node->IsDirectory()) return nullptr;
  }
  return node;
}

// Where a DOS call's path leads: its drive and the directory that holds
// the last component.
struct Target {
  // Points into the state's drive table, so a Target is good only while that drive's entry stays
  // there.
  Drive* drive = nullptr;
  char letter = 'C';
  NodePtr dir;
  std::vector<std::string> dirs;
  std::string last;  // as written
  std::string name;  // as stored
  std::string path;  // full DOS path
};

// A drive that is not ready is reported before its directories are looked at. The last component
// is not looked up: kOk says only that its directory exists, and the caller decides whether the
// name must exist or must not. On an error t is only partly filled.
DosError Locate(State& s, std::string_view text, Target& t) {
  Parsed p = Parse(s, text);
  auto it = s.drives.find(p.drive);
  if (it == s.drives.end()) return kPathNotFound;
  t.drive = &it->second;
  t.letter = p.drive;
  if (t.drive->not_ready) return kNotReady;
  t.dir = Walk(*t.drive, p.dirs);
  if (!t.dir) return kPathNotFound;
  t.dirs = std::move(p.dirs);
  t.last = std::move(p.last);
  t.name = NormalizeName(t.last);
  t.path = FullPath(t.letter, t.dirs, t.name);
  return kOk;
}

// The date is fixed by kCreateDate, with the day in the low 5 bits, the month in the next 4 and
// the years since 1980 above; only the time moves. The clock counts hundredths of a second:
// 4530000 is 45300 seconds, or 12:35:00.
uint32_t StampNow(const State& s) {
  int seconds = int(s.clock / 100);
  DosDateTime t;
  t.year = 1980 + (kCreateDate >> 9);
  t.month = (kCreateDate >> 5) & 15;
  t.day = kCreateDate & 31;
  t.hour = seconds / 3600;
  t.minute = seconds / 60 % 60;
  t.second = seconds % 60;
  return PackStamp(t);
}

// Entries with the hidden, system or directory bit need that bit in the
// mask; a mask of the volume bit alone finds only volume labels.
bool FoundUnder(uint8_t attr, uint8_t mask) {
  if (mask == kAttrVolume) return (attr & kAttrVolume) != 0;
  if (attr & kAttrVolume) return (mask & kAttrVolume) != 0;
  // What is left after the mask is taken away is what the caller did not ask for. A hidden
  // directory searched with the directory bit alone still has its hidden bit left, so it is not
  // found.
  return (attr & kAttrSearchHidden & ~mask) == 0;
}

DosError TakeNext(SearchRecord& search) {
  // next stays at the end, so further calls keep giving kNoMoreFiles.
  if (search.next >= search.matches.size()) return kNoMoreFiles;
  const DirEntry& e = search.matches[search.next++];
  search.name = e.name;
  search.attr = e.attr;
  return kOk;
}

// Gives the lowest free number but does not reserve it: the caller must put its entry into
// s.handles before asking again, or it gets the same number twice. When the table is full, handle
// is left unchanged.
DosError NewHandle(State& s, Handle& handle) {
  if (s.handles.size() >= kMaxOpenFiles) return kTooManyOpenFiles;
  handle = kFirstFileHandle;
  while (s.handles.count(handle)) ++handle;
  return kOk;
}

// PRN, AUX and the ports have no hardware behind them: not ready.
DosError OpenDevice(State& s, const Target& t, uint8_t access, Handle& handle) {
  Device device = DeviceOf(t.name);
  if (device == Device::kOther) return kNotReady;
  DosError e = NewHandle(s, handle);
  if (e != kOk) return e;
  // A device has no node, so code that takes a handle must look at kind before it touches f.node.
  OpenFile f;
  f.kind = device == Device::kNul ? OpenKind::kNul : OpenKind::kCon;
  f.drive = t.letter;
  f.access = access;
  f.path = t.path;
  s.handles[handle] = std::move(f);
  return kOk;
}

// Mistakes in the set-up throw, while the DOS calls return error codes. Callers rely on this never
// returning: SetUpDrive uses its iterator right after the check.
void Fail(const char* what, std::string_view path) {
  throw std::invalid_argument(std::string(what) + ": " + std::string(path));
}

// Never adds a drive, as indexing the table would; AddDrive must come first. The path serves only
// the message.
Drive& SetUpDrive(State& s, char letter, std::string_view path) {
  auto it = s.drives.find(AsciiUpper(letter));
  if (it == s.drives.end()) Fail("no such drive", path);
  return it->second;
}

// Creates the directories of a set-up path that are missing.
NodePtr MakeDirs(State& s, const Parsed& p, std::string_view path) {
  NodePtr node = SetUpDrive(s, p.drive, path).root;
  for (const std::string& d : p.dirs) {
    // A directory just made is empty, so once one is missing all those below it are missing too. A
    // file in the way can thus be met only before anything has been made, and a failed set-up
    // leaves no half-made path.
    NodePtr child = Child(*node, d);
    if (!child) {
      child = std::make_shared<Node>();
      child->name = d;
      child->attr = kAttrDirectory;
      child->stamp = kDefaultDirStamp;
      Insert(*node, child);
    } else if (!child->IsDirectory()) {
      Fail("a file is in the way", path);
    }
    node = child;
  }
  return node;
}

// Unlike Locate, this also resolves the last component, so "C:\" gives the root and ".." the
// parent. It ignores not_ready, so a test can look at a drive whose DOS calls fail.
NodePtr FindNode(const State& s, std::string_view path) {
  Parsed p = Parse(s, path);
  Step(p.dirs, p.last);
  auto it = s.drives.find(p.drive);
  if (it == s.drives.end()) return nullptr;
  NodePtr node = it->second.root;
  for (const std::string& d : p.dirs) {
    if (!node->IsDirectory()) return nullptr;
    node = Child(*node, d);
    if (!node) return nullptr;
  }
  return node;
}

}  // namespace

// --- set-up ---

void SimMachine::AddDrive(char letter) {
  Drive& d = state_->drives[AsciiUpper(letter)];
  // Adding a drive again keeps its files, faults and current directory; only a fresh entry has no
  // root yet.
  if (d.root) return;
  d.root = std::make_shared<Node>();
  d.root->attr = kAttrDirectory;
  d.root->stamp = kDefaultDirStamp;
}

void SimMachine::SetCurrentDrive(char letter) {
  SetUpDrive(*state_, letter, std::string(1, letter));
  state_->current_drive = AsciiUpper(letter);
}

// The directory is always taken from the root, with or without a leading separator, and must not
// carry a drive prefix. The old current directory stays unless the whole new one exists.
void SimMachine::SetCurrentDirectory(char letter, std::string_view dir) {
  Drive& d = SetUpDrive(*state_, letter, dir);
  std::vector<std::string> dirs;
  size_t start = 0;
  for (size_t i = 0; i <= dir.size(); ++i) {
    if (i < dir.size() && !IsPathSeparator(dir[i])) continue;
    Step(dirs, dir.substr(start, i - start));
    start = i + 1;
  }
  if (!Walk(d, dirs)) Fail("no such directory", dir);
  d.cwd = std::move(dirs);
}

void SimMachine::AddDirectory(std::string_view path, uint8_t attr) {
  Parsed p = Parse(*state_, path);
  // Moving the last component into the directories makes MakeDirs create it along with its
  // parents.
  Step(p.dirs, p.last);
  if (p.dirs.empty()) Fail("the root is there already", path);
  MakeDirs(*state_, p, path);
  // Only the last directory gets the attributes; parents made on the way have the directory bit
  // alone. For a directory that was there already, this replaces its attributes.
  FindNode(*state_, path)->attr = attr | kAttrDirectory;
}

void SimMachine::AddFile(std::string_view path, std::string contents,
                         uint8_t attr, uint32_t stamp) {
  Parsed p = Parse(*state_, path);
  if (IsDirectoryReference(p.last)) Fail("not a file name", path);
  NodePtr dir = MakeDirs(*state_, p, path);
  std::string name = NormalizeName(p.last);
  // An existing file is refilled in its own node, so handles already open on it see the new
  // contents. Read-only attributes and drive faults do not hinder the set-up.
  NodePtr node = Child(*dir, name);
  if (!node) {
    node = std::make_shared<Node>();
    node->name = name;
    Insert(*dir, node);
  } else if (node->IsDirectory()) {
    Fail("a directory has that name", path);
  }
  node->attr = attr;
  node->stamp = stamp;
  node->data = std::move(contents);
}

bool SimMachine::Exists(std::string_view path) const {
  return FindNode(*state_, path) != nullptr;
}

// A missing file, a directory and an empty file all give an empty string; Exists tells a missing
// one from the others.
std::string SimMachine::Contents(std::string_view path) const {
  NodePtr node = FindNode(*state_, path);
  return node ? node->data : std::string();
}

uint8_t SimMachine::Attributes(std::string_view path) const {
  NodePtr node = FindNode(*state_, path);
  return node ? node->attr : 0;
}

uint32_t SimMachine::Stamp(std::string_view path) const {
  NodePtr node = FindNode(*state_, path);
  return node ? node->stamp : 0;
}

// Names come in slot order, not sorted, so a file that took a deleted entry's place appears there.
// Unlike FindFirst, this gives no "." or ".." and hides nothing.
std::vector<std::string> SimMachine::List(std::string_view dir) const {
  std::vector<std::string> names;
  NodePtr node = FindNode(*state_, dir);
  if (!node || !node->IsDirectory()) return names;
  for (const NodePtr& child : node->children)
    if (child) names.push_back(child->name);
  return names;
}

int SimMachine::OpenHandles() const {
  return static_cast<int>(state_->handles.size());
}

// --- faults ---

void SimMachine::SetDiskFullAfter(char drive, int64_t bytes) {
  Drive& d = SetUpDrive(*state_, drive, std::string(1, drive));
  d.full_after = bytes;
  d.written = 0;
}

void SimMachine::SetWriteProtected(char drive, bool on) {
  SetUpDrive(*state_, drive, std::string(1, drive)).write_protected = on;
}

// Handles already open are affected as well: reads and writes on the drive's files fail, and Close
// reports kNotReady though it still frees the handle.
void SimMachine::SetNotReady(char drive, bool on) {
  SetUpDrive(*state_, drive, std::string(1, drive)).not_ready = on;
}

// A relative path is resolved against the current drive and directory of this moment, and neither
// drive nor file need exist yet. The error stays in force for every later close of a file opened
// under that path.
void SimMachine::FailCloseOf(std::string_view path, DosError error) {
  Parsed p = Parse(*state_, path);
  state_->close_failures[FullPath(p.drive, p.dirs, NormalizeName(p.last))] =
      error;
}

// --- DOS: drives and searches ---

uint8_t SimMachine::CurrentDrive() {
  return static_cast<uint8_t>(state_->current_drive - 'A');
}

DosError SimMachine::CurrentDirectory(uint8_t drive, CountedText<64>& dir) {
  // Drive 0 is the current one, 1 is A and 3 is C, unlike CurrentDrive, which counts A as 0. The
  // text has neither drive nor leading separator, so the root gives an empty one.
  char letter =
      drive == 0 ? state_->current_drive : static_cast<char>('A' + drive - 1);
  auto it = state_->drives.find(letter);
  if (it == state_->drives.end()) return kInvalidDrive;
  std::string text;
  for (const std::string& d : it->second.cwd) {
    if (!text.empty()) text += '\\';
    text += d;
  }
  dir.Assign(text);
  return kOk;
}

DosError SimMachine::FindFirst(std::string_view pattern, uint8_t attr_mask,
                               SearchRecord& search) {
  // Cleared before the path is looked at, so that after a failed search FindNext gives
  // kNoMoreFiles and not the matches of an earlier one.
  search.matches.clear();
  search.next = 0;
  Target t;
  DosError e = Locate(*state_, pattern, t);
  if (e != kOk) return e;
  // All matches are gathered now, and FindNext only steps through them. A program may therefore
  // create, delete or rename files during its search without changing what it is given.
  auto consider = [&](std::string_view name, const Node& node) {
    if (!FoundUnder(node.attr, attr_mask)) return;
    if (!MatchesPattern(t.last, name)) return;
    DirEntry entry;
    entry.attr = node.attr;
    entry.name = name;
    entry.stamp = node.stamp;
    entry.size =
        node.IsDirectory() ? 0 : static_cast<int64_t>(node.data.size());
    search.matches.push_back(entry);
  };
  // A subdirectory begins with its "." and ".." entries, as on the disk.
  if (!t.dirs.empty()) {
    consider(".", *t.dir);
    consider("..", *t.dir);
  }
  for (const NodePtr& child : t.dir->children)
    if (child) consider(child->name, *child);
  return TakeNext(search);
}

DosError SimMachine::FindNext(SearchRecord& search) { return TakeNext(search); }

// --- DOS: opening and creating ---

DosError SimMachine::Open(std::string_view name, uint8_t access,
                          Handle& handle) {
  // Access 0 is for reading, 1 for writing and 2 for both: Read refuses 1 and Write refuses 0.
  if (access > 2) return kInvalidAccess;
  if (name.empty()) return kFileNotFound;
  State& s = *state_;
  Target t;
  DosError e = Locate(s, name, t);
  if (e != kOk) return e;
  if (IsDirectoryReference(t.last)) return kAccessDenied;
  // Devices come before the directory's entries, so NUL opens in any directory that exists, even
  // with no such file there.
  if (IsDeviceName(t.name)) return OpenDevice(s, t, access, handle);
  NodePtr node = Child(*t.dir, t.name);
  if (!node || (node->attr & kAttrVolume)) return kFileNotFound;
  if (node->IsDirectory()) return kAccessDenied;
  if ((node->attr & kAttrReadOnly) && access != 0) return kAccessDenied;
  e = NewHandle(s, handle);
  if (e != kOk) return e;
  OpenFile f;
  // The handle shares the node with the directory, so a file that is deleted or renamed while open
  // can still be read and written through it.
  f.node = node;
  f.drive = t.letter;
  f.access = access;
  f.path = t.path;
  s.handles[handle] = std::move(f);
  return kOk;
}

DosError SimMachine::Create(std::string_view name, Handle& handle) {
  if (name.empty()) return kPathNotFound;
  State& s = *state_;
  Target t;
  DosError e = Locate(s, name, t);
  if (e != kOk) return e;
  if (IsDirectoryReference(t.last)) return kAccessDenied;
  if (HasWildcards(t.name)) return kPathNotFound;
  if (IsDeviceName(t.name)) return OpenDevice(s, t, 2, handle);
  NodePtr node = Child(*t.dir, t.name);
  if (node && (node->IsDirectory() || (node->attr & kAttrReadOnly)))
    return kAccessDenied;
  Handle h = 0;
  // The handle and the write protection are checked before the file is touched: a Create that
  // fails must not have emptied an existing file or left a new one behind.
  e = NewHandle(s, h);
  if (e != kOk) return e;
  if (t.drive->write_protected) return kWriteProtected;
  if (!node) {
    node = std::make_shared<Node>();
    node->name = t.name;
    Insert(*t.dir, node);
  }
  // A file created over an old one keeps its hidden and system bits. Its node is kept too, so
  // other handles open on it now see an empty file.
  node->attr = (node->attr & (kAttrHidden | kAttrSystem)) | kAttrArchive;
  node->stamp = StampNow(s);
  node->data.clear();
  OpenFile f;
  f.node = node;
  f.drive = t.letter;
  f.access = 2;
  f.path = t.path;
  s.handles[h] = std::move(f);
  handle = h;
  return kOk;
}

DosError SimMachine::CreateNew(std::string_view name, Handle& handle) {
  if (name.empty()) return kPathNotFound;
  State& s = *state_;
  Target t;
  DosError e = Locate(s, name, t);
  if (e != kOk) return e;
  // Names that could not be created anyway go on to Create, which has the right error for each of
  // them; only a real entry gives kFileExists.
  if (!IsDirectoryReference(t.last) && !HasWildcards(t.name) &&
      !IsDeviceName(t.name) && Child(*t.dir, t.name))
    return kFileExists;
  return Create(name, handle);
}

// --- DOS: handles ---

DosError SimMachine::DeviceInfo(Handle handle, uint16_t& info) {
  State& s = *state_;
  if (handle < kFirstFileHandle) return s.StdInfo(handle, info);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  const OpenFile& f = it->second;
  switch (f.kind) {
    case OpenKind::kNul:
      info = kNulInfo;
      break;
    case OpenKind::kCon:
      info = kDevConsole;
      break;
    case OpenKind::kFile:
      // The low bits hold the drive, 0 for A, so an unwritten file on C gives 2 with
      // kDevNotWritten. That bit goes away with the first write through this handle.
      info = static_cast<uint16_t>((f.drive - 'A') |
                                   (f.written ? 0 : kDevNotWritten));
      break;
  }
  return kOk;
}

DosError SimMachine::Read(Handle handle, char* buffer, uint32_t count,
                          uint32_t& moved) {
  State& s = *state_;
  moved = 0;
  if (handle < kFirstFileHandle) return s.StdRead(handle, buffer, count, moved);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  OpenFile& f = it->second;
  if (f.kind == OpenKind::kNul) return kOk;
  if (f.kind == OpenKind::kCon) {
    moved = s.ConsoleRead(buffer, count);
    return kOk;
  }
  if (s.drives[f.drive].not_ready) return kNotReady;
  if (f.access == 1) return kAccessDenied;
  const std::string& data = f.node->data;
  // At the end of the file, or past it when another handle has shortened the file, the result is
  // kOk with nothing moved. With 10 bytes and the position at 8, a read of 5 moves 2.
  if (f.pos < static_cast<int64_t>(data.size())) {
    moved = static_cast<uint32_t>(
        std::min<int64_t>(count, static_cast<int64_t>(data.size()) - f.pos));
    std::copy_n(data.data() + f.pos, moved, buffer);
    f.pos += moved;
  }
  return kOk;
}

DosError SimMachine::Write(Handle handle, const char* buffer, uint32_t count,
                           uint32_t& moved) {
  State& s = *state_;
  moved = 0;
  if (handle < kFirstFileHandle)
    return s.StdWrite(handle, buffer, count, moved);
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  OpenFile& f = it->second;
  if (f.kind == OpenKind::kNul) {
    moved = count;
    return kOk;
  }
  if (f.kind == OpenKind::kCon) {
    s.ScreenWrite(std::string_view(buffer, count));
    moved = count;
    return kOk;
  }
  Drive& d = s.drives[f.drive];
  if (d.not_ready) return kNotReady;
  if (f.access == 0) return kAccessDenied;
  if (d.write_protected) return kWriteProtected;
  std::string& data = f.node->data;
  // Set even for a write of nothing or one that finds the disk full, so Close stamps the file in
  // those cases as well.
  f.written = true;
  f.node->attr |= kAttrArchive;
  if (count == 0) {
    // A write of nothing sets the file's end at the position.
    data.resize(static_cast<size_t>(f.pos));
    return kOk;
  }
  moved = count;
  // A full disk is no error code: the result is kOk with moved below count, so callers must
  // compare the two, as the conversion in sequential_ahead.cc does.
  if (d.full_after >= 0)
    moved = static_cast<uint32_t>(std::clamp<int64_t>(
        d.full_after - d.written, 0, static_cast<int64_t>(count)));
  size_t pos = static_cast<size_t>(f.pos);
  // Grows the file only when the write passes its end; a write in the middle leaves the bytes
  // after it as they were.
  if (data.size() < pos + moved) data.resize(pos + moved);
  std::copy_n(buffer, moved, data.begin() + pos);
  f.pos += moved;
  d.written += moved;
  return kOk;
}

DosError SimMachine::Close(Handle handle) {
  State& s = *state_;
  if (handle < kFirstFileHandle) return kOk;
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  // The entry goes before anything can fail, so the handle is free even when an error is returned,
  // and a second Close gives kInvalidHandle.
  OpenFile f = std::move(it->second);
  s.handles.erase(it);
  if (f.kind != OpenKind::kFile) return kOk;
  if (s.drives[f.drive].not_ready) return kNotReady;
  // DOS stamps a written file with the time of its close, unless the
  // program set the stamp itself.
  if (f.written && !f.stamp_set) f.node->stamp = StampNow(s);
  // Looked up by the path the file was opened under, even if it has been renamed since. The data
  // and the stamp are already in place when this error is returned.
  auto failure = s.close_failures.find(f.path);
  return failure == s.close_failures.end() ? kOk : failure->second;
}

DosError SimMachine::FileSize(Handle handle, int64_t& size) {
  State& s = *state_;
  size = 0;
  if (handle < kFirstFileHandle) return kOk;
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  const OpenFile& f = it->second;
  if (f.kind != OpenKind::kFile) return kOk;
  if (s.drives[f.drive].not_ready) return kNotReady;
  size = static_cast<int64_t>(f.node->data.size());
  return kOk;
}

DosError SimMachine::GetStamp(Handle handle, uint32_t& stamp) {
  State& s = *state_;
  stamp = 0;
  if (handle < kFirstFileHandle) return kOk;
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  const OpenFile& f = it->second;
  if (f.kind != OpenKind::kFile) return kOk;
  if (s.drives[f.drive].not_ready) return kNotReady;
  stamp = f.node->stamp;
  return kOk;
}

DosError SimMachine::SetStamp(Handle handle, uint32_t stamp) {
  State& s = *state_;
  if (handle < kFirstFileHandle) return kOk;
  auto it = s.handles.find(handle);
  if (it == s.handles.end()) return kInvalidHandle;
  OpenFile& f = it->second;
  if (f.kind != OpenKind::kFile) return kOk;
  const Drive& d = s.drives[f.drive];
  if (d.not_ready) return kNotReady;
  if (d.write_protected) return kWriteProtected;
  f.node->stamp = stamp;
  // Keeps Close from putting its own time over this one, also when more is written through the
  // handle afterwards.
  f.stamp_set = true;
  return kOk;
}

// --- DOS: delete and rename ---

DosError SimMachine::Delete(std::string_view name) {
  State& s = *state_;
  Target t;
  DosError e = Locate(s, name, t);
  if (e != kOk) return e;
  if (IsDirectoryReference(t.last) || IsDeviceName(t.name))
    return kAccessDenied;
  NodePtr node = Child(*t.dir, t.name);
  if (!node || (node->attr & kAttrVolume)) return kFileNotFound;
  if (node->IsDirectory() || (node->attr & kAttrReadOnly)) return kAccessDenied;
  if (t.drive->write_protected) return kWriteProtected;
  // Only the directory entry goes; the node lives on while a handle or a replacement still holds
  // it.
  Remove(*t.dir, node);
  return kOk;
}

DosError SimMachine::Rename(std::string_view from, std::string_view to) {
  State& s = *state_;
  Target source;
  DosError e = Locate(s, from, source);
  if (e != kOk) return e;
  if (IsDirectoryReference(source.last) || IsDeviceName(source.name))
    return kAccessDenied;
  NodePtr node = Child(*source.dir, source.name);
  if (!node || (node->attr & kAttrVolume)) return kFileNotFound;
  // Compared before the target is located, so another drive gives kNotSameDevice even when it does
  // not exist or is not ready.
  if (Parse(s, to).drive != source.letter) return kNotSameDevice;
  Target target;
  e = Locate(s, to, target);
  if (e != kOk) return e;
  if (IsDirectoryReference(target.last) || IsDeviceName(target.name))
    return kAccessDenied;
  if (HasWildcards(target.name)) return kPathNotFound;
  // An existing name is never replaced, not even the file's own, which is why CommitReplacement
  // deletes the input before it renames.
  if (Child(*target.dir, target.name)) return kAccessDenied;
  // A directory may change its name, not its place.
  if (node->IsDirectory() && target.dir != source.dir) return kAccessDenied;
  if (source.drive->write_protected) return kWriteProtected;
  // Within one directory the entry keeps its slot and only the name changes; in another it takes
  // the first free slot.
  if (target.dir != source.dir) {
    Remove(*source.dir, node);
    Insert(*target.dir, node);
  }
  node->name = target.name;
  return kOk;
}

// --- DOS: replacements ---

DosError SimMachine::BeginReplacement(std::string_view input, Handle read,
                                      std::string_view name, Handle& made,
                                      ReplacementId& id) {
  State& s = *state_;
  auto it = s.handles.find(read);
  if (it == s.handles.end() || it->second.kind != OpenKind::kFile)
    return kInvalidHandle;
  Target in, out;
  if (DosError e = Locate(s, input, in)) return e;
  if (DosError e = Locate(s, name, out)) return e;
  if (in.letter != out.letter) return kNotSameDevice;
  // A read-only input could never be replaced: refused before the new
  // file is made.
  if (it->second.node->attr & kAttrReadOnly) return kAccessDenied;
  // The last step that can fail, so an error leaves no new file behind. kFileExists goes back to
  // the caller, who can try another name. The handle in made is the caller's to close; neither
  // commit nor abandon does it.
  if (DosError e = CreateNew(name, made)) return e;
  Replacement r;
  r.input = in.path;
  r.made = out.path;
  // Node, contents and stamp are kept as they are now for CommitReplacement to compare. The
  // contents are a full copy, since a change in place would otherwise show in both.
  r.node = it->second.node;
  r.data = r.node->data;
  r.stamp = r.node->stamp;
  id = s.next_replacement++;
  // A counter that wraps round skips 0, so 0 is not handed out as an id.
  if (s.next_replacement == 0) s.next_replacement = 1;
  s.replacements[id] = std::move(r);
  return kOk;
}

DosError SimMachine::BeginOutputReplacement(std::string_view target,
                                            Handle examined, Handle source,
                                            std::string_view name,
                                            Handle& made, ReplacementId& id) {
  State& s = *state_;
  auto looked = s.handles.find(examined);
  auto read = s.handles.find(source);
  if (looked == s.handles.end() || looked->second.kind != OpenKind::kFile ||
      read == s.handles.end() || read->second.kind != OpenKind::kFile)
    return kInvalidHandle;
  Target t, out;
  if (DosError e = Locate(s, target, t)) return e;
  if (DosError e = Locate(s, name, out)) return e;
  if (t.letter != out.letter) return kNotSameDevice;
  NodePtr node = Child(*t.dir, t.name);
  // The target must still be the very file the caller examined: one deleted and made again under
  // the same name has another node and is refused.
  if (!node || node != looked->second.node) return kSharingViolation;
  // Where DOS's create would have been refused.
  if (node->attr & kAttrReadOnly) return kAccessDenied;
  if (DosError e = CreateNew(name, made)) return e;
  Replacement r;
  r.input = t.path;
  r.made = out.path;
  r.node = node;
  r.data = node->data;
  r.stamp = node->stamp;
  // Makes CommitReplacement delete the new file if the target has become read-only; for an input
  // it stays on the disk under its temporary name.
  r.output = true;
  id = s.next_replacement++;
  if (s.next_replacement == 0) s.next_replacement = 1;
  s.replacements[id] = std::move(r);
  return kOk;
}

DosError SimMachine::CommitReplacement(ReplacementId id) {
  State& s = *state_;
  auto it = s.replacements.find(id);
  if (it == s.replacements.end()) return kInvalidHandle;
  // Taken out first, so an id serves for one commit, whatever its outcome; a later commit or
  // abandon with it gives kInvalidHandle.
  Replacement r = std::move(it->second);
  s.replacements.erase(it);
  NodePtr now = FindNode(s, r.input);
  if (now && (now->attr & kAttrReadOnly)) {
    // An output's text is made again from its input: nothing is kept.
    if (r.output) Delete(r.made);
    return kAccessDenied;
  }
  // What DOS cannot see, the contract asks: the file read is still there,
  // as it was read.
  if (now != r.node || now->data != r.data || now->stamp != r.stamp) {
    Delete(r.made);
    return kSharingViolation;
  }
  if (DosError e = Delete(r.input)) return e;
  // The new file keeps its own slot when both are in one directory: with A, B and the new file in
  // that order, replacing A leaves an empty slot, then B, then A. If the rename fails, the text
  // remains under the temporary name.
  return Rename(r.made, r.input);
}

DosError SimMachine::AbandonReplacement(ReplacementId id) {
  State& s = *state_;
  auto it = s.replacements.find(id);
  if (it == s.replacements.end()) return kInvalidHandle;
  // The path is moved out because erase destroys the entry that holds it.
  std::string made = std::move(it->second.made);
  s.replacements.erase(it);
  return Delete(made);
}

std::unique_ptr<AheadConversions> SimMachine::ConvertAhead(
    const PureConversion& pure, int /*jobs*/) {
  // The number of jobs does not matter here: files are converted one at a time through this
  // machine's own calls, so the faults set on its drives apply to them too.
  return SequentialAhead(*this, pure);
}

}  // namespace zarnel::platform::sim
