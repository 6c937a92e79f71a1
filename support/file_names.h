#ifndef ZARNEL_SUPPORT_FILE_NAMES_H_
#define ZARNEL_SUPPORT_FILE_NAMES_H_

#include <cstdint>
#include <string_view>

#include "platform/counted_text.h"
#include "platform/dos_services.h"

namespace zarnel::support {

// A DOS path and its parts: the directory part is empty or ends with "\"
// or ":", so a directory part followed by a name is a path again.
using Path = platform::CountedText<79>;
using DirPartText = platform::CountedText<67>;
using NamePartText = platform::CountedText<8>;
using ExtPartText = platform::CountedText<4>;

// The attribute mask of this module's own searches (every attribute).
constexpr uint8_t kAnyAttribute =
    platform::kAttrReadOnly | platform::kAttrHidden | platform::kAttrSystem |
    platform::kAttrVolume | platform::kAttrDirectory | platform::kAttrArchive;

struct PathParts {
  DirPartText dir;
  NamePartText name;
  ExtPartText ext;
};

// The one cut that the three part operations share.
PathParts SplitPath(Path path);
DirPartText DirPart(Path path);
NamePartText NamePart(Path path);
ExtPartText ExtPart(Path path);

// Drive, directories from the root, "." and ".." resolved, upper case. The
// result may be longer than a path.
platform::CountedText<255> ExpandPath(Path path);

// The full upper-case form of a typed name; a directory ends with "\".
// Empty for an empty or all-blank text. When the name does not fit in a
// path (the trimmed text or its expansion is longer than 79 characters, or
// a directory of 79 characters has no room for its "\"), the result is cut
// and *cut is set: a cut path may name another file, so callers refuse it.
Path NormalizePath(platform::CountedText<255> text, bool* cut = nullptr);

// The file tests tolerate every DOS failure: it is their answer, and the
// pending error is cleared.
bool FileExists(Path path, uint8_t attr_mask);
bool IsDirectory(Path path);
// digits + ".$$$" from the time of day, free in dir (a directory part; empty
// for the current directory). The name alone.
Path UniqueTempName(Path dir);
// The free name of that form after taken, a name of that form that proved
// taken when it was created.
Path NextTempName(Path dir, Path taken);
// A name of the program's own temporary form: one to eight digits (the
// time of day, see UniqueTempName) or ten (the host's set-aside names),
// then ".$$$". A batch leaves such files out: each is a run's work in
// progress or what a killed run left, never a user's text. The name alone,
// a DOS or a host name.
bool IsTempFileName(std::string_view name);
// 0 when the file cannot be opened.
int64_t FileSizeOf(Path path);
void DeleteQuietly(Path path);
// The batch calls neither: it sizes a file through the handle it reads it
// by (a name opened again may be another file by then), and an output it
// may overwrite is replaced, not deleted first, so that the old one stays
// until the new text is whole.

}  // namespace zarnel::support

#endif  // ZARNEL_SUPPORT_FILE_NAMES_H_
