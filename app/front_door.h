#ifndef ZARNEL_APP_FRONT_DOOR_H_
#define ZARNEL_APP_FRONT_DOOR_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zarnel::app {

// What the long options ask of a run. They never count as the DOS option:
// /cr or /lf is still needed.
struct LongOptions {
  bool in_place = false;   // every name an input, converted in place
  bool recursive = false;  // directories walked to any depth; in place
  bool check = false;      // nothing written: what holds the character
  bool quiet = false;      // only questions, errors and their reasons
  bool bytes = false;      // standard input as plain bytes, split-proof
  int jobs = 0;            // files at once; 0 when not given
  // The names from a list of NUL-separated names ("-": standard input).
  bool names_file_given = false;
  std::string names_file;

  // Every name is an input, given beside the command tail as a list.
  bool UnixForm() const {
    return in_place || recursive || check || names_file_given;
  }
};

// The process's words sorted out before anything else runs.
struct FrontDoor {
  LongOptions options;
  // "--help" or "--version" (or -h, -V) when one came before "--": the
  // first of them is answered and nothing else runs.
  std::string_view answer;
  // The words left for the DOS command line, in order; from names_from on
  // every one is a name, whatever it looks like (a "--" came before it).
  std::vector<std::string> words;
  size_t names_from = static_cast<size_t>(-1);
  // A long option given wrongly (--jobs without a number): the message.
  std::string error;
};

FrontDoor ReadFrontDoor(int argc, char** argv);

// The lines --help adds after the help text: the long options.
std::span<const std::string_view> LongOptionsHelp();

// The exit code of a run under --check: 0 when no file held the
// character, 1 when some did, 2 for any failure; a break stays a break.
int CheckExitCode(int code, bool found);

}  // namespace zarnel::app

#endif  // ZARNEL_APP_FRONT_DOOR_H_
