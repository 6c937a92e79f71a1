#include "platform/dos_names.h"

namespace zarnel::platform {
namespace {

void FillField(std::string_view part, char* field, size_t width) {
  size_t n = part.size() < width ? part.size() : width;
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
  if (name == "." || name == "..") {
    for (size_t i = 0; i < name.size(); ++i) fcb[i] = '.';
    return fcb;
  }
  size_t dot = 0;
  while (dot < name.size() && name[dot] != '.') ++dot;
  FillField(name.substr(0, dot), fcb.data(), 8);
  if (dot < name.size()) FillField(name.substr(dot + 1), fcb.data() + 8, 3);
  return fcb;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  FcbName p = ToFcbName(pattern);
  FcbName n = ToFcbName(name);
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '?' && p[i] != n[i]) return false;
  }
  return true;
}

bool HasWildcards(std::string_view text) {
  for (char c : text)
    if (c == '*' || c == '?') return true;
  return false;
}

}  // namespace zarnel::platform
