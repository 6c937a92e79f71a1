/*
 * Turns path texts into full upper-case DOS paths, splits them into parts and asks DOS about the
 * files they name. NormalizePath is the main way in: it trims, turns slashes round, expands
 * through ExpandPath and marks a directory with a closing backslash. The existence checks take the
 * pending error before they return, so a failed probe does not end the run, but an error that was
 * pending earlier is lost with it. The temporary names build on the same checks.
 */
#include "support/file_names.h"

#include <string>

#include "platform/dos_names.h"
#include "platform/dos_services.h"
#include "platform/runtime.h"
#include "support/command_words.h"

namespace zarnel::support {

using platform::CountedText;
using platform::CurrentRun;
using platform::Dos;

namespace {

using LongText = CountedText<255>;

bool IsSeparator(char c) { return c == '\\' || c == ':'; }

bool EndsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() &&
         std::string_view(s).substr(s.size() - tail.size()) == tail;
}

// Drops a "." or ".." component that the copy has just completed.
void DropDotComponent(std::string& out) {
  if (EndsWith(out, "\\.")) {
    out.resize(out.size() - 2);
  } else if (EndsWith(out, "\\..")) {
    // For C:\A\B\.. this leaves C:\A\B, and the cut at the last backslash then gives C:\A. For
    // C:\.. it leaves C:, which stays, so the path never climbs above the root.
    out.resize(out.size() - 3);
    if (!out.empty() && out.back() != ':') {
      size_t slash = out.find_last_of('\\');
      out.resize(slash == std::string::npos ? 0 : slash);
    }
  }
}

// Opens for reading with read-only access, whatever the default mode is.
platform::DosError OpenReadOnly(const Path& path, platform::Handle& handle) {
  uint8_t saved = CurrentRun().file_mode;
  CurrentRun().file_mode = 0;
  platform::DosError e =
      Dos().Open(path.view(), CurrentRun().file_mode, handle);
  CurrentRun().file_mode = saved;
  return e;
}

// A search that skips entries whose directory bit differs from want_dir.
bool FindEntry(const Path& pattern, uint8_t attr_mask, bool want_dir) {
  platform::SearchRecord search;
  search.names_only = true;  // the directory bit is all it reads
  platform::DosError e = Dos().FindFirst(pattern.view(), attr_mask, search);
  // The attribute mask adds directories to a search without shutting out plain files, so the
  // unwanted kind is passed over here.
  while (e == platform::kOk &&
         ((search.attr & platform::kAttrDirectory) != 0) != want_dir) {
    e = Dos().FindNext(search);
  }
  return e == platform::kOk;
}

}  // namespace

// The extension starts at the first dot and keeps it: C:\DOCS\A.B.C gives C:\DOCS\, A and .B.C. A
// forward slash does not separate here, so such a path goes through NormalizePath first.
PathParts SplitPath(Path path) {
  std::string_view p = path.view();
  size_t k = p.size();
  while (k > 0 && !IsSeparator(p[k - 1])) --k;
  std::string_view rest = p.substr(k);
  size_t dot = rest.find('.');
  PathParts parts;
  parts.dir = p.substr(0, k);
  parts.name = rest.substr(0, dot);
  if (dot != std::string_view::npos) parts.ext = rest.substr(dot);
  return parts;
}

DirPartText DirPart(Path path) { return SplitPath(path).dir; }
NamePartText NamePart(Path path) { return SplitPath(path).name; }
ExtPartText ExtPart(Path path) { return SplitPath(path).ext; }

LongText ExpandPath(Path path) {
  std::string_view p = path.view();
  char drive;
  std::string_view rest;
  if (p.size() >= 2 && p[1] == ':') {
    drive = platform::AsciiUpper(p[0]);
    rest = p.substr(2);
  } else {
    drive = static_cast<char>('A' + Dos().CurrentDrive());
    rest = p;
  }
  std::string full{drive, ':'};
  if (rest.empty() || rest[0] != '\\') {
    full += '\\';
    // CurrentDrive counts A as 0, but CurrentDirectory takes A as 1, which is the letter's code 65
    // less 64.
    CountedText<64> dir;
    // A drive that DOS refuses is taken from its root.
    if (Dos().CurrentDirectory(static_cast<uint8_t>(drive - 64), dir) ==
            platform::kOk &&
        !dir.empty()) {
      full += dir.view();
      full += '\\';
    }
  }
  full += rest;

  std::string out;
  out.reserve(full.size() + 1);
  // A component is judged when the backslash after it arrives. In C:\WORK\SUB, ..\x.txt becomes
  // C:\WORK\SUB\..\x.txt and comes out as C:\WORK\X.TXT.
  for (char c : full) {
    if (c == '\\') {
      DropDotComponent(out);
      out += '\\';
    } else {
      out += platform::AsciiUpper(c);
    }
  }
  // The last component has no backslash after it, so it is judged here. A path that shrinks to the
  // bare drive gets its root backslash back.
  DropDotComponent(out);
  if (!out.empty() && out.back() == ':') out += '\\';
  return LongText(out);
}

Path NormalizePath(LongText text, bool* cut) {
  bool was_cut = false;
  // Trimmed before the cut, so that blanks never push a name out of a path.
  LongText trimmed = TrimBlanks(text);
  if (trimmed.size() > Path::kCapacity) was_cut = true;
  Path path = trimmed;
  if (cut != nullptr) *cut = false;
  if (path.empty()) return path;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/') path[i] = '\\';
  }
  LongText expanded = ExpandPath(path);
  if (expanded.size() > Path::kCapacity) was_cut = true;
  Path result = expanded;
  if (IsDirectory(result) && result.back() != '\\') {
    // A directory path that already fills the Path has no room for its backslash, which counts as
    // a cut too.
    if (result.size() == Path::kCapacity) was_cut = true;
    result.Append('\\');
  }
  if (cut != nullptr) *cut = was_cut;
  return result;
}

bool FileExists(Path path, uint8_t attr_mask) {
  bool found;
  // Wildcards need a directory search, and attr_mask matters for that alone; a plain name exists
  // when it can be opened and closed again.
  if (platform::HasWildcards(path.view())) {
    found = FindEntry(path, attr_mask, false);
  } else {
    platform::Handle handle = 0;
    found = OpenReadOnly(path, handle) == platform::kOk &&
            Dos().Close(handle) == platform::kOk;
  }
  platform::TakeIoResult();
  return found;
}

bool IsDirectory(Path path) {
  if (platform::HasWildcards(path.view())) return false;
  if (!path.empty() && path.back() == '\\') path.Truncate(path.size() - 1);
  bool found;
  if (path.size() == 2 && path[1] == ':') {
    // A drive exists when its null device opens.
    found =
        FileExists(platform::Concat<79>(path.view(), "\\NUL"), kAnyAttribute);
  } else {
    found = FindEntry(path, kAnyAttribute, true);
  }
  platform::TakeIoResult();
  return found;
}

namespace {

// Counts up from n until a name is free in dir, and returns it without dir. Nothing is created, so
// the name is not reserved.
Path FreeTempName(Path dir, uint32_t n) {
  Path name;
  for (;;) {
    name.Assign(std::to_string(n));
    name.Append(".$$$");
    Path candidate = dir;
    candidate.Append(name);
    if (!FileExists(candidate, kAnyAttribute)) return name;
    ++n;
  }
}

}  // namespace

Path UniqueTempName(Path dir) {
  platform::ClockReading t = Dos().Clock();
  // The time of day makes the number: 14:05:09.37 gives 14050937. The largest, 23595999, still
  // fits the eight characters of a DOS name.
  return FreeTempName(dir, t.hour * 1000000u + t.minute * 10000u +
                               t.second * 100u + t.hundredths);
}

Path NextTempName(Path dir, Path taken) {
  uint32_t n = 0;
  // Reads the number back from a bare name, so 14050937.$$$ goes on at 14050938. A text without
  // leading digits starts at 1.
  for (size_t i = 0; i < taken.size() && taken[i] >= '0' && taken[i] <= '9';
       ++i)
    n = n * 10 + uint32_t(taken[i] - '0');
  return FreeTempName(dir, n + 1);
}

bool IsTempFileName(std::string_view name) {
  constexpr std::string_view kExt = ".$$$";
  if (name.size() <= kExt.size() || !name.ends_with(kExt)) return false;
  size_t digits = name.size() - kExt.size();
  // One to eight digits or exactly ten are accepted; nine are not.
  if (digits > 8 && digits != 10) return false;
  for (size_t i = 0; i < digits; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

int64_t FileSizeOf(Path path) {
  platform::Handle handle = 0;
  if (OpenReadOnly(path, handle) != platform::kOk) {
    // A file that cannot be opened counts as size 0, just like an empty one. Once it is open, an
    // error ends the run.
    platform::TakeIoResult();
    return 0;
  }
  int64_t size = 0;
  platform::DosError e = Dos().FileSize(handle, size);
  if (e != platform::kOk) platform::SetIoResult(e);
  platform::CheckIo();
  e = Dos().Close(handle);
  if (e != platform::kOk) platform::SetIoResult(e);
  platform::CheckIo();
  return size;
}

void DeleteQuietly(Path path) {
  // The result is ignored, so a file that is absent or cannot be deleted goes unnoticed.
  Dos().Delete(path.view());
  platform::TakeIoResult();
}

}  // namespace zarnel::support
