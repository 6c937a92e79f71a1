#ifndef ZARNEL_APP_FRONT_DOOR_H_
#define ZARNEL_APP_FRONT_DOOR_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_options.h"

namespace zarnel::app {

using LongOptions = driver::RunOptions;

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
  // The first long option given wrongly (an unknown one, a value it does
  // not take or a bad one): the message.
  std::string error;
};

// One long option: a row of the table in front_door.cc, from which the
// parser and the long part of --help come.
struct LongOption {
  std::string_view name;   // with its dashes: "--jobs"
  std::string_view alias;  // a one-dash spelling ("-h"), or empty
  // The value's name in the help ("N"), or empty for an option that takes
  // none. A value comes as "--jobs=4" or as the next word, "--jobs 4".
  std::string_view value;
  // Its help, the lines joined by '\n'.
  std::string_view help;
  // What it sets, given its value (empty when it takes none): the error
  // message, or empty.
  std::string (*set)(FrontDoor& door, std::string_view value);
};

// Every long option, in the order of the help.
std::span<const LongOption> LongOptionTable();

FrontDoor ReadFrontDoor(int argc, char** argv);

// The lines --help adds after the help text: the long options.
std::vector<std::string> LongOptionsHelp();

// The long options checked together once the names are known (names_given:
// a name on the command line, listed or in the DOS form): the usage error
// that names the words that do not go together, or empty.
std::string CheckTogether(const LongOptions& options, bool names_given);

// How many files a run converts at once: --jobs as given (0 when not
// given), never more than usable() says the run may use; by default all of
// those in the Unix form and one in the DOS form. usable is asked only
// where more than one may be meant.
int WorkersFor(int jobs, bool unix_form, int (*usable)());

// The exit code of a run under --check: 0 when no file held the
// character, 1 when some did, 2 for any failure; a break stays a break.
int CheckExitCode(int code, bool found);

}  // namespace zarnel::app

#endif  // ZARNEL_APP_FRONT_DOOR_H_
