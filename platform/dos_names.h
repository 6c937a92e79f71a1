#ifndef ZARNEL_PLATFORM_DOS_NAMES_H_
#define ZARNEL_PLATFORM_DOS_NAMES_H_

#include <array>
#include <string_view>

namespace zarnel::platform {

// Case and separators as DOS names know them: ASCII only.
inline char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }
inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The 11-character form of a name or pattern: eight name characters and
// three extension characters, blank-filled; "*" fills its field with "?".
using FcbName = std::array<char, 11>;
FcbName ToFcbName(std::string_view name);

// DOS wildcard match of a name (at most 8.3) against a pattern, both in any
// case: "?" matches any character, a blank included.
bool MatchesPattern(std::string_view pattern, std::string_view name);

bool HasWildcards(std::string_view text);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_DOS_NAMES_H_
