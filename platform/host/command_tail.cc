#include "platform/host/command_tail.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "platform/dos_names.h"
#include "platform/host/dos_alias.h"
#include "platform/host/host_dos.h"

namespace zarnel::platform::host {
namespace {

// "-x" or "/x" with no further "/" (so "/tmp/a" stays a path).
bool IsOption(std::string_view word, char switch_char) {
  if (word.empty()) return false;
  if (word[0] == '-') return true;
  return word[0] == switch_char && word.find('/', 1) == std::string_view::npos;
}

}  // namespace

bool NamesGiven(int argc, char** argv, char switch_char) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (!IsOption(word, switch_char) &&
        word.find_first_not_of(' ') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::string ToDosArgument(PathResolver& resolver, const DriveMap& drives,
                          std::string_view word) {
  if (word.empty()) return std::string(word);
  std::string path =
      word[0] == '/' ? std::string(word) : Join(drives.cwd_host, word);
  char real[PATH_MAX];
  struct stat st;
  if (realpath(path.c_str(), real) && lstat(real, &st) == 0 &&
      (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    // Outside every drive: empty, the caller refuses the word, since as
    // typed it would name another file on the current drive.
    return resolver.DosPathOf(real);
  }
  // A DOS path typed as such ("D:x", "..\\a.txt") stays one; relative to
  // the working directory it is made full here, as the working directory
  // may be too deep for DOS to report.
  bool drive_spec = word.size() >= 2 && word[1] == ':' &&
                    AsciiUpper(word[0]) >= 'A' && AsciiUpper(word[0]) <= 'Z';
  if (drive_spec || word.find('\\') != std::string_view::npos) {
    std::string_view rest = drive_spec ? word.substr(2) : word;
    bool here = !drive_spec || AsciiUpper(word[0]) - 'A' == drives.current;
    if (!here || drives.cwd_dos.empty() ||
        (!rest.empty() && IsPathSeparator(rest[0])))
      return std::string(word);
    std::string full =
        std::string(1, char('A' + drives.current)) + ":\\" + drives.cwd_dos;
    if (!rest.empty()) full += "\\" + std::string(rest);
    return full;
  }
  // Not there yet: the DOS form of the directories that exist, then the
  // rest as typed.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  std::vector<std::string> rest;
  while (true) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(word);
    rest.insert(rest.begin(), path.substr(slash + 1));
    path.erase(slash == 0 ? 1 : slash);
    if (realpath(path.c_str(), real) && stat(real, &st) == 0 &&
        S_ISDIR(st.st_mode))
      break;
    if (path == "/") return std::string(word);
  }
  std::string dos = resolver.DosPathOf(real);
  if (dos.empty()) return dos;
  const std::string typed = rest.back();
  bool new_name = rest.size() == 1 && !typed.empty() && typed != "." &&
                  typed != ".." && !HasWildcards(typed);
  DirView* view = new_name ? resolver.ViewAt(real) : nullptr;
  if (view && PlainDosName(typed).empty() && !IsDeviceName(typed)) {
    // A long name that names nothing yet gets the alias it will have, so
    // that DOS's cut of it can never reach another file ("longername.txt"
    // is not LONGERNA.TXT).
    std::string alias = view->names.NaturalName(typed);
    if (!alias.empty()) rest.back() = alias;
  }
  for (const auto& part : rest) {
    if (dos.back() != '\\') dos += '\\';
    dos += part;
  }
  if (view) view->typed[DosKey(rest.back())] = typed;
  return dos;
}

std::string BuildTail(int argc, char** argv, char switch_char, HostDos& dos,
                      std::string& error) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (!IsOption(word, switch_char) && !word.empty()) {
      word = dos.ToDosArgument(word);
      if (word.empty()) {
        error = std::string(argv[i]) + " is on no drive of ZARNEL_DRIVES";
        return {};
      }
    }
    tail += ' ';
    bool has_blank = word.find(' ') != std::string::npos;
    bool has_apostrophe = word.find('\'') != std::string::npos;
    bool has_quote = word.find('"') != std::string::npos;
    if ((has_blank || has_apostrophe) && !has_quote) {
      tail += '"' + word + '"';
    } else if (has_quote && !has_apostrophe) {
      tail += '\'' + word + '\'';
    } else {
      tail += word;
    }
  }
  if (tail.size() > 127) tail.resize(127);
  return tail;
}

}  // namespace zarnel::platform::host
