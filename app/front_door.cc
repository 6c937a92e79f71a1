#include "app/front_door.h"

#include <charconv>

namespace zarnel::app {
namespace {

constexpr std::string_view kLongHelp[] = {
    "",
    "Long options (/cr or /lf is still needed):",
    "--in-place     every name an input, converted in place; wildcards and",
    "               directories expand as in the DOS form",
    "--recursive    directories walked to any depth, in place; leaves out",
    "               .git .hg .svn CVS _darcs, links to directories, binaries",
    "               and the program's own temporary files",
    "--check        nothing written: each text file holding the character",
    "               as \"path: count\" on standard output; exit 0 none,",
    "               1 some, 2 failure; without names, standard input",
    "--quiet        only questions, errors and their reasons",
    "--bytes        standard input as plain bytes: no UTF-16 mark looked",
    "               for, every Ctrl-Z kept, so any split of the input,",
    "               each piece filtered, joins into the whole's output",
    "--files0-from=FILE",
    "               the names from FILE (- for standard input), each ended",
    "               by a NUL, taken literally; in place unless --check",
    "--jobs=N       up to N files converted in place at once, at most the",
    "               processors the run may use (default: all of them",
    "               in the Unix form, 1 in the DOS form)",
    "--             every word after it is a name",
    "--help, --version",
};

constexpr int kMaxJobs = 4096;

// The number of --jobs, or 0 when the text is none of 1..kMaxJobs.
int JobsOf(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 ||
      n > kMaxJobs)
    return 0;
  return n;
}

}  // namespace

FrontDoor ReadFrontDoor(int argc, char** argv) {
  FrontDoor door;
  LongOptions& o = door.options;
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (door.names_from != static_cast<size_t>(-1)) {
      door.words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      door.names_from = door.words.size();
    } else if (word == "--help" || word == "-h" || word == "--version" ||
               word == "-V") {
      if (door.answer.empty())
        door.answer =
            word[1] == 'h' || word == "--help" ? "--help" : "--version";
    } else if (word == "--in-place") {
      o.in_place = true;
    } else if (word == "--recursive") {
      o.recursive = true;
    } else if (word == "--check") {
      o.check = true;
    } else if (word == "--quiet") {
      o.quiet = true;
    } else if (word == "--bytes") {
      o.bytes = true;
    } else if (word == "--files0-from" || word.starts_with("--files0-from=")) {
      if (word.size() > 13) {
        o.names_file = word.substr(14);
      } else if (i + 1 < argc) {
        o.names_file = argv[++i];
      } else if (door.error.empty()) {
        door.error = "--files0-from takes a file of names, or - for standard input";
      }
      o.names_file_given = true;
    } else if (word == "--jobs" || word.starts_with("--jobs=")) {
      std::string_view value;
      if (word.size() > 6) {
        value = word.substr(7);
      } else if (i + 1 < argc) {
        value = argv[++i];
      }
      o.jobs = JobsOf(value);
      if (o.jobs == 0 && door.error.empty()) {
        door.error = "--jobs takes a number of files from 1 to " +
                     std::to_string(kMaxJobs) + ", not \"" +
                     std::string(value) + "\"";
      }
    } else {
      // Everything else is the DOS command line's, an unknown "--x" too.
      door.words.emplace_back(word);
    }
  }
  return door;
}

std::span<const std::string_view> LongOptionsHelp() { return kLongHelp; }

int CheckExitCode(int code, bool found) {
  if (code == 255) return code;
  if (code != 0) return 2;
  return found ? 1 : 0;
}

}  // namespace zarnel::app
