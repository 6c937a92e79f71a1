/*
 * Matches names against DOS wildcard patterns by bringing both to one 11-character form, which is
 * then compared place by place. ToFcbName splits at the first dot and has FillField fill each
 * field; HasWildcards scans the raw text instead.
 */
#include "platform/dos_names.h"

#include <cstdint>
#include <cstring>

namespace zarnel::platform {
namespace {

void FillField(const char* part, size_t size, char* field, size_t width) {
  size_t n = size < width ? size : width;
  for (size_t i = 0; i < n; ++i) {
    char c = part[i];
    if (c == '*') {
      for (; i < width; ++i) field[i] = '?';
      return;
    }
    field[i] = AsciiUpper(c);
  }
}

}  // namespace

FcbName ToFcbName(std::string_view name) {
  FcbName fcb;
  fcb.fill(' ');
  const char* s = name.data();
  size_t n = name.size();
  // Tested before the split, which would take the first dot for the start of an extension.
  if (n >= 1 && n <= 2 && s[0] == '.' && s[n - 1] == '.') {  // "." or ".."
    fcb[0] = '.';
    if (n == 2) fcb[1] = '.';
    return fcb;
  }
  size_t dot = 0;
  while (dot < n && s[dot] != '.') ++dot;
  FillField(s, dot, fcb.data(), 8);
  if (dot < n) FillField(s + dot + 1, n - dot - 1, fcb.data() + 8, 3);
  return fcb;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  FcbName p = ToFcbName(pattern);
  FcbName n = ToFcbName(name);
  for (size_t i = 0; i < p.size(); ++i) {
    // Unused places are blanks, so A?.TXT matches A.TXT, but A.TXT does not match AB.TXT.
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool HasWildcards(std::string_view text) {
  // Eight bytes a step: a byte of x that is zero shows in HasZero.
  auto has_zero = [](uint64_t x) {
    // A borrow can also mark a byte above a real zero, so only whether the result is zero counts,
    // not which bits are set.
    return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
  };
  const char* p = text.data();
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t x;
    std::memcpy(&x, p + i, 8);
    if (has_zero(x ^ 0x2a2a2a2a2a2a2a2aull) |
        has_zero(x ^ 0x3f3f3f3f3f3f3f3full))
      return true;  // a '*' or a '?'
  }
  for (; i < text.size(); ++i)
    if (p[i] == '*' || p[i] == '?') return true;
  return false;
}

}  // namespace zarnel::platform
