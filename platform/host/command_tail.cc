#include "platform/host/command_tail.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dos_names.h"
#include "platform/shown_text.h"
#include "platform/host/dos_alias.h"
#include "platform/host/name_walk.h"

namespace zarnel::platform::host {
namespace {

// "-x" or "/x" with no further "/" (so "/tmp/a" stays a path).
bool IsOption(std::string_view word, char switch_char) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  return word[0] == switch_char && word.find('/', 1) == std::string_view::npos;
}

}  // namespace

bool CommandWords::IsName(size_t i, char switch_char) const {
  return i >= names_from || !IsOption(words[i], switch_char);
}

CommandWords WordsOf(int argc, char** argv) {
  CommandWords line;
  for (int i = 1; i < argc; ++i) line.words.emplace_back(argv[i]);
  return line;
}

size_t NameCount(const CommandWords& line, char switch_char) {
  size_t count = 0;
  for (size_t i = 0; i < line.words.size(); ++i) {
    if (line.IsName(i, switch_char) &&
        line.words[i].find_first_not_of(' ') != std::string::npos)
      ++count;
  }
  return count;
}

bool NamesGiven(const CommandWords& line, char switch_char) {
  return NameCount(line, switch_char) > 0;
}

std::string ToDosArgument(PathResolver& resolver, DriveMap& drives,
                          std::string_view word, bool shortest,
                          std::string* why, NameWalker* walker) {
  NameWalker once;
  if (!walker) walker = &once;
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    return std::string();
  };
  if (word.empty()) return std::string(word);
  std::string host(word);
  WalkedName w = walker->Walk(drives.cwd_host, host);
  bool drive_spec = word.size() >= 2 && word[1] == ':' &&
                    AsciiUpper(word[0]) >= 'A' && AsciiUpper(word[0]) <= 'Z';
  if (!w.exists && (drive_spec || word.find('\\') != std::string_view::npos)) {
    // A DOS path typed as such. On another drive, or from the current
    // drive's root, DOS takes it as it is; relative to the current
    // directory ("..\a.txt", "c:x") it is a host name relative to the
    // working directory, which may lie above the current drive's root.
    std::string_view rest = drive_spec ? word.substr(2) : word;
    if ((drive_spec && AsciiUpper(word[0]) - 'A' != drives.current) ||
        (!rest.empty() && IsPathSeparator(rest[0])))
      return std::string(word);
    host = rest.empty() ? "." : std::string(rest);
    for (char& c : host) {
      if (c == '\\') c = '/';
    }
    w = walker->Walk(drives.cwd_host, host);
  }
  // DOS sees regular files and directories only; anything else is named
  // as typed, like a name that is not there yet.
  bool slash_end = host.back() == '/';
  if (w.exists && !w.is_dir && (!w.regular || slash_end)) w.exists = false;
  if (!w.exists && w.rest.empty()) return std::string(word);  // no walk

  const std::string real = w.DirPath();
  if (real.size() >= PATH_MAX)
    return refuse("is too long a path for this host");
  if (drives.DriveOf(real) < 0)
    return refuse("is on no drive of ZARNEL_DRIVES");
  std::string dos = resolver.DosPathOf(real, kDosDirectoryMax);
  auto own_drive = [&] {
    int d = drives.AddDrive(real);
    if (d < 0) return false;
    dos = std::string(1, char('A' + d)) + ":\\";
    return true;
  };
  if (dos.empty() && !own_drive())
    return refuse("is too deep: no drive letter is left for its directory");
  if (shortest) {
    // Relative to the current directory where DOS can say which that is,
    // else on a drive of its own, whichever is shorter.
    std::string here = std::string(1, char('A' + drives.current)) + ":\\";
    if (!drives.cwd_dos.empty()) here += drives.cwd_dos + "\\";
    bool relative = drives.cwd_dos.size() <= CountedText<64>::kCapacity &&
                    (dos + "\\").compare(0, here.size(), here) == 0;
    std::string rel = relative && dos.size() > here.size()
                          ? dos.substr(here.size())
                          : std::string();
    bool own = (!relative || rel.size() > 3) && dos.size() > 3 && own_drive();
    if (!own && relative) dos = rel;
  }
  auto append = [&dos](std::string_view part) {
    if (!dos.empty() && dos.back() != '\\') dos += '\\';
    dos += part;
  };

  const DosNameTable::Entry* entry = nullptr;
  if (w.exists && !w.is_dir) {
    // A directory that cannot be listed shows no files: the program then
    // says what DOS would about the name as typed.
    DirView* view = resolver.ViewAt(real);
    entry = view ? resolver.FindIn(*view, w.rest.front()) : nullptr;
    if (!entry) w.exists = false;
  }
  if (entry) {
    append(entry->dos.view());
  } else if (!w.exists) {
    // Not there yet: the DOS form of the directories that exist, then the
    // rest as typed.
    const std::string typed = w.rest.back();
    bool new_name = w.rest.size() == 1 && typed != "." && typed != ".." &&
                    !HasWildcards(typed);
    DirView* view = new_name ? resolver.ViewAt(real) : nullptr;
    std::string last = typed;
    if (view && PlainDosName(typed).empty() && !IsDeviceName(typed)) {
      // A long name that names nothing yet gets the alias it will have, so
      // that DOS's cut of it can never reach another file ("longername.txt"
      // is not LONGERNA.TXT).
      std::string alias = resolver.NaturalNameIn(*view, typed);
      if (!alias.empty()) last = alias;
    }
    for (size_t i = 0; i + 1 < w.rest.size(); ++i) append(w.rest[i]);
    append(last);
    if (view) view->typed[DosKey(last)] = typed;
    // A name ending in a slash names a directory, as "nodir\" does.
    if (slash_end) dos += '\\';
  }
  return dos.empty() ? "." : dos;
}

namespace {

// A word as a message shows it: control characters visible, a very long
// word by its two ends.
std::string Shown(std::string_view word) {
  std::string out = ShownText(word);
  if (out.size() > 200) {
    // Never inside a UTF-8 sequence.
    auto inside = [&](size_t i) { return (uint8_t(out[i]) & 0xC0) == 0x80; };
    size_t head = 96;
    size_t tail = out.size() - 96;
    while (head > 0 && inside(head)) --head;
    while (tail < out.size() && inside(tail)) ++tail;
    out = out.substr(0, head) + "..." + out.substr(tail);
  }
  return out;
}

std::string Quoted(const std::string& word) {
  bool has_blank = word.find(' ') != std::string::npos;
  bool has_apostrophe = word.find('\'') != std::string::npos;
  bool has_quote = word.find('"') != std::string::npos;
  if ((has_blank || has_apostrophe) && !has_quote) return '"' + word + '"';
  if (has_quote && !has_apostrophe) return '\'' + word + '\'';
  return word;
}

}  // namespace

std::string BuildTail(int argc, char** argv, char switch_char, const ToDosForm& to_dos,
                      std::string& error) {
  return BuildTail(WordsOf(argc, argv), switch_char, to_dos, error);
}

std::vector<ListedName> ListNames(const CommandWords& line, char switch_char,
                                  const ToDosForm& to_dos, std::string& error) {
  std::vector<ListedName> names;
  for (size_t i = 0; i < line.words.size(); ++i) {
    const std::string& word = line.words[i];
    if (!line.IsName(i, switch_char) ||
        word.find_first_not_of(' ') == std::string::npos)
      continue;
    std::string why;
    std::string dos_path = to_dos(word, false, &why);
    if (dos_path.empty()) {
      error = Shown(word) + " " + why;
      return {};
    }
    names.push_back({std::move(dos_path), word});
  }
  return names;
}

std::string BuildTail(const CommandWords& line, char switch_char, const ToDosForm& to_dos,
                      std::string& error) {
  // The full DOS paths when they fit; else the shortest forms, twice, so
  // that every word is shown on the drives the first round made.
  for (int round = 0; round < 3; ++round) {
    std::string tail;
    for (size_t i = 0; i < line.words.size(); ++i) {
      std::string word = line.words[i];
      bool name = line.IsName(i, switch_char);
      if (name && line.listed) continue;
      if (name && !word.empty()) {
        std::string why;
        word = to_dos(word, round > 0, &why);
        if (word.empty()) {
          error = Shown(line.words[i]) + " " + why;
          return {};
        }
        if (i >= line.names_from && IsOption(word, switch_char))
          word = ".\\" + word;
      }
      tail += ' ';
      tail += Quoted(word);
      if (round == 2 && tail.size() > kCommandTailMax) {
        error = Shown(line.words[i]);
        error.insert(error.begin(), '"');
        error +=
            "\" does not fit on the command line: DOS passes on 127 "
            "characters, and the words up to this one take ";
        error += std::to_string(tail.size());
        error += " even in their shortest DOS form";
        return {};
      }
    }
    if (round != 1 && tail.size() <= kCommandTailMax) return tail;
  }
  return {};
}

}  // namespace zarnel::platform::host
