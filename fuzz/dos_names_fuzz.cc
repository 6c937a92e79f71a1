// The wildcard match of DOS names and their 11-character form.
//
// Invariants, for every 8.3 name (no blank, dot, "*" or "?" in its parts;
// "." and ".." included):
// - a name matches itself, in any case, and "*.*" and "????????.???"
//   match it;
// - so does the name with any of its characters turned into "?", or with
//   the end of its name or extension turned into "*";
// - any pattern matches exactly when a reference matcher says so: field by
//   field, each cut to 8 and 3, "*" matches the rest of its field, "?" one
//   character or the end of the field, a blank only the end of the field,
//   other characters themselves in any ASCII case;
// - the 11-character form holds the name's upper-case parts, blank-filled.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/dos_names.h"

namespace {

using zarnel::platform::MatchesPattern;

char Upper(char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

std::string Mapped(std::string s, char (*f)(char)) {
  for (char& c : s) c = f(c);
  return s;
}

struct Fields {
  std::string name;
  std::string ext;
};

Fields Split(std::string_view s) {
  if (s == "." || s == "..") return {std::string(s), {}};
  const size_t dot = s.find('.');
  if (dot == std::string_view::npos) return {std::string(s), {}};
  return {std::string(s.substr(0, dot)), std::string(s.substr(dot + 1))};
}

// p against n from their starts; n holds no blank.
bool FieldMatches(std::string_view p, std::string_view n) {
  if (p.empty()) return n.empty();
  if (p[0] == '*') return true;
  if (p[0] == '?')
    return FieldMatches(p.substr(1), n.empty() ? n : n.substr(1));
  if (p[0] == ' ') return n.empty() && FieldMatches(p.substr(1), n);
  return !n.empty() && Upper(p[0]) == Upper(n[0]) &&
         FieldMatches(p.substr(1), n.substr(1));
}

bool ReferenceMatch(std::string_view pattern, std::string_view name) {
  const Fields p = Split(pattern);
  const Fields n = Split(name);
  return FieldMatches(std::string_view(p.name).substr(0, 8), n.name) &&
         FieldMatches(std::string_view(p.ext).substr(0, 3), n.ext);
}

char NameChar(uint8_t b) {
  const char c = static_cast<char>(b);
  return (c == '.' || c == '*' || c == '?' || c == ' ') ? 'X' : c;
}

std::string TakeName(FuzzedDataProvider& in) {
  const uint8_t kind = in.ConsumeIntegral<uint8_t>();
  if (kind == 0) return ".";
  if (kind == 1) return "..";
  std::string name;
  const int base = in.ConsumeIntegralInRange(1, 8);
  for (int i = 0; i < base; ++i)
    name += NameChar(in.ConsumeIntegral<uint8_t>());
  const int ext = in.ConsumeIntegralInRange(0, 3);
  if (ext > 0) name += '.';
  for (int i = 0; i < ext; ++i) name += NameChar(in.ConsumeIntegral<uint8_t>());
  return name;
}

void CheckFcbForm(const std::string& name) {
  const zarnel::platform::FcbName fcb = zarnel::platform::ToFcbName(name);
  const Fields f = Split(name);
  std::string expect = Mapped(f.name, Upper);
  expect.resize(8, ' ');
  std::string ext = Mapped(f.ext, Upper);
  ext.resize(3, ' ');
  expect += ext;
  FUZZ_CHECK(std::string_view(fcb.data(), fcb.size()) == expect);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string name = TakeName(in);
  const uint64_t marks = in.ConsumeIntegral<uint64_t>();
  const std::string pattern = in.ConsumeRemainingBytesAsString();

  CheckFcbForm(name);
  FUZZ_CHECK(MatchesPattern(name, name));
  FUZZ_CHECK(MatchesPattern(Mapped(name, Lower), Mapped(name, Upper)));
  FUZZ_CHECK(MatchesPattern(Mapped(name, Upper), Mapped(name, Lower)));
  FUZZ_CHECK(MatchesPattern("*.*", name));
  FUZZ_CHECK(MatchesPattern("????????.???", name));

  if (name != "." && name != "..") {
    std::string questions = name;
    for (size_t i = 0; i < questions.size(); ++i) {
      if (questions[i] != '.' && (marks >> i) & 1) questions[i] = '?';
    }
    FUZZ_CHECK(MatchesPattern(questions, name));
    const Fields f = Split(name);
    const size_t cut_name = (marks >> 16) % (f.name.size() + 1);
    const size_t cut_ext = (marks >> 24) % (f.ext.size() + 1);
    std::string starred = f.name.substr(0, cut_name) + "*";
    if (!f.ext.empty() || (marks >> 32) & 1) {
      starred += "." + f.ext.substr(0, cut_ext) + "*";
    }
    FUZZ_CHECK(MatchesPattern(starred, name));
  }

  FUZZ_CHECK(MatchesPattern(pattern, name) == ReferenceMatch(pattern, name));
  return 0;
}
