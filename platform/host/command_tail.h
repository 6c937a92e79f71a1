#ifndef ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
#define ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/drive_map.h"
#include "platform/host/name_walk.h"
#include "platform/host/path_resolver.h"

// The DOS command tail made from the process's arguments.
namespace zarnel::platform::host {

// DOS passes at most this many characters of command tail.
constexpr size_t kCommandTailMax = 127;

// A command-line word as the program should see it: the DOS path of the
// entry it names, or the word itself. A directory whose DOS path leaves no
// room for a name gets a drive of its own. With shortest, every word takes
// its shortest DOS form: relative to the current directory, or on a drive
// of its directory's own. Empty, with the reason in *why, for a name the
// host cannot give the program (on no drive, too long). A walker, when
// given, keeps the working directory open from one word to the next.
std::string ToDosArgument(PathResolver& resolver, DriveMap& drives,
                          std::string_view word, bool shortest = false,
                          std::string* why = nullptr,
                          NameWalker* walker = nullptr);

// The words of the command line, once the long options are taken out.
struct CommandWords {
  std::vector<std::string> words;
  // From here on every word is a name, even one that looks like an option
  // (a "--" came before it).
  size_t names_from = static_cast<size_t>(-1);
  // The names go beside the tail as a list (ListedNames), each resolved as
  // a word of the tail is; the tail holds the options only.
  bool listed = false;
  // The names come from this list of NUL-separated names ("-": standard
  // input) instead, and none may be on the command line.
  bool names_file_given = false;
  std::string names_file;

  bool IsName(size_t i, char switch_char) const;
};
CommandWords WordsOf(int argc, char** argv);

// The command tail: a leading blank, the words joined by single blanks. A
// word that would not come back as one word is quoted: a blank or an
// apostrophe in double quotes, a double quote in apostrophes; a name after
// "--" that would read as an option is given as ".\" and itself. Never
// cut: empty, with the message in error, for a word the host cannot give
// or a tail longer than DOS takes even in the shortest DOS forms.
// to_dos gives a word's DOS form as ToDosArgument does.
using ToDosForm = std::function<std::string(std::string_view word,
                                            bool shortest, std::string* why)>;
std::string BuildTail(const CommandWords& line, char switch_char,
                      const ToDosForm& to_dos, std::string& error);
std::string BuildTail(int argc, char** argv, char switch_char,
                      const ToDosForm& to_dos, std::string& error);

// The names of a listed command line as DOS paths, each with the word as
// typed; on a name the host cannot give, the message in error.
std::vector<ListedName> ListNames(const CommandWords& line, char switch_char,
                                  const ToDosForm& to_dos, std::string& error);

// True when a word is a name: no option and more than blanks.
bool NamesGiven(const CommandWords& line, char switch_char);
// How many names there are, so counted.
size_t NameCount(const CommandWords& line, char switch_char);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
