// The parts of a path, and NormalizePath on the simulated machine.
//
// Invariants:
// - DirPart, NamePart and ExtPart cut the path (first 79 characters) at
//   its last "\" or ":" and at the first dot after it; each part is the
//   start of its piece, cut to 67, 8 and 4, so dir + name + ext is the
//   path itself when no part was cut; an uncut directory part is empty or
//   ends with "\" or ":";
// - NormalizePath gives, for a text with something other than blanks, a
//   text that begins with the drive and ":\", holds no a-z, and has no "."
//   or ".." component (the last one excepted when cut);
// - the cut flag is set whenever the trimmed text or its expansion is
//   longer than 79, and only then or for a full-length result; uncut, the
//   result is the expansion, with a "\" added at most;
// - normalising an uncut result again gives the same, uncut.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "support/command_words.h"
#include "support/file_names.h"

namespace {

using zarnel::platform::CountedText;
using zarnel::platform::sim::SimMachine;
using zarnel::support::Path;
using LongText = CountedText<255>;

// 62 characters: the deepest current directory DOS can report.
constexpr std::string_view kDeep =
    "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF\\GGGGGGGG";

SimMachine& Machine() {
  static SimMachine* m = [] {
    auto* s = new SimMachine;
    s->AddDirectory("C:\\WORK");
    s->AddDirectory("C:\\WORK\\TXT");
    s->AddFile("C:\\WORK\\TXT\\A.TXT", "a");
    s->AddDirectory("C:\\TXT");
    s->AddFile("C:\\TXT\\READ.ME", "r");
    s->AddDirectory("C:\\TXT\\SUB.DIR");
    std::string deep = "C:";
    for (char c = 'A'; c <= 'H'; ++c) {
      deep += '\\';
      deep += std::string(8, c);
      s->AddDirectory(deep);
    }
    s->AddDirectory(deep + "\\III");   // 78 characters
    s->AddDirectory(deep + "\\IIII");  // 79 characters
    s->AddFile(deep + "\\F.TXT", "f");
    s->AddDrive('D');
    s->AddDirectory("D:\\X");
    s->AddFile("D:\\X\\Y.TXT", "y");
    return s;
  }();
  return *m;
}

void CheckParts(const Path& path) {
  const std::string_view p = path.view();
  const size_t sep = p.find_last_of("\\:");
  const size_t k = sep == std::string_view::npos ? 0 : sep + 1;
  const std::string_view rest = p.substr(k);
  const size_t dot = rest.find('.');
  const std::string_view name = rest.substr(0, dot);
  const std::string_view ext =
      dot == std::string_view::npos ? std::string_view() : rest.substr(dot);

  const zarnel::support::PathParts parts = zarnel::support::SplitPath(path);
  FUZZ_CHECK(zarnel::support::DirPart(path) == parts.dir);
  FUZZ_CHECK(zarnel::support::NamePart(path) == parts.name);
  FUZZ_CHECK(zarnel::support::ExtPart(path) == parts.ext);
  FUZZ_CHECK(parts.dir.view() == p.substr(0, std::min<size_t>(k, 67)));
  FUZZ_CHECK(parts.name.view() == name.substr(0, 8));
  FUZZ_CHECK(parts.ext.view() == ext.substr(0, 4));
  if (k <= 67) {
    FUZZ_CHECK(parts.dir.empty() || parts.dir.back() == '\\' ||
               parts.dir.back() == ':');
  }
  if (k <= 67 && name.size() <= 8 && ext.size() <= 4) {
    std::string joined = parts.dir.str() + parts.name.str() + parts.ext.str();
    FUZZ_CHECK(joined == p);
  }
}

bool HasDotComponent(std::string_view p, bool except_last) {
  size_t start = 3;  // behind "X:\"
  while (start <= p.size()) {
    size_t end = p.find('\\', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view c = p.substr(start, end - start);
    const bool last = end == p.size();
    if ((c == "." || c == "..") && !(last && except_last)) return true;
    start = end + 1;
  }
  return false;
}

void CheckNormalize(const LongText& text, char drive) {
  bool cut = true;
  const Path result = zarnel::support::NormalizePath(text, &cut);
  const LongText trimmed = zarnel::support::TrimBlanks(text);
  if (trimmed.empty()) {
    FUZZ_CHECK(result.empty());
    FUZZ_CHECK(!cut);
    return;
  }
  Path typed = trimmed;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == '/') typed[i] = '\\';
  }
  const LongText expanded = zarnel::support::ExpandPath(typed);
  const std::string_view r = result.view();

  if (typed.size() >= 2 && typed[1] == ':') {
    drive = typed[0] >= 'a' && typed[0] <= 'z' ? typed[0] - 32 : typed[0];
  }
  FUZZ_CHECK(r.size() >= 3 && r[0] == drive && r[1] == ':' && r[2] == '\\');
  for (char c : r) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  FUZZ_CHECK(!HasDotComponent(r, cut));

  const bool too_long = trimmed.size() > 79 || expanded.size() > 79;
  if (too_long) FUZZ_CHECK(cut);
  if (cut) {
    FUZZ_CHECK(too_long || r.size() == 79);
    return;
  }
  FUZZ_CHECK(r.substr(0, expanded.size()) == expanded.view());
  FUZZ_CHECK(r.size() == expanded.size() ||
             (r.size() == expanded.size() + 1 && r.back() == '\\'));

  // Blanks that a dropped "." left at the end are trimmed the second time.
  if (r.back() == ' ') return;
  bool again_cut = true;
  const Path again = zarnel::support::NormalizePath(result, &again_cut);
  FUZZ_CHECK(!again_cut);
  FUZZ_CHECK(again == result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const uint8_t place = in.ConsumeIntegral<uint8_t>();
  const std::string text = in.ConsumeRemainingBytesAsString();
  CheckParts(Path(text));

  SimMachine& m = Machine();
  char drive = (place & 4) ? 'D' : 'C';
  m.SetCurrentDrive(drive);
  m.SetCurrentDirectory('C', (place & 1)   ? "\\WORK\\TXT"
                             : (place & 2) ? kDeep
                                           : "\\");
  m.SetCurrentDirectory('D', (place & 8) ? "\\X" : "\\");
  const int code = zarnel::platform::RunGuarded(
      m, [&] { CheckNormalize(LongText(text), drive); });
  FUZZ_CHECK(code == 0);
  FUZZ_CHECK(m.OpenHandles() == 0);
  return 0;
}
