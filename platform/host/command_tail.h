#ifndef ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
#define ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_

#include <string>
#include <string_view>

#include "platform/host/drive_map.h"
#include "platform/host/path_resolver.h"

// The DOS command tail made from the process's arguments.
namespace zarnel::platform::host {

class HostDos;

// DOS passes at most this many characters of command tail.
constexpr size_t kCommandTailMax = 127;

// A command-line word as the program should see it: the DOS path of the
// entry it names, or the word itself. A directory whose DOS path leaves no
// room for a name gets a drive of its own. With shortest, every word takes
// its shortest DOS form: relative to the current directory, or on a drive
// of its directory's own. Empty, with the reason in *why, for a name the
// host cannot give the program (on no drive, too long).
std::string ToDosArgument(PathResolver& resolver, DriveMap& drives,
                          std::string_view word, bool shortest = false,
                          std::string* why = nullptr);

// The command tail from argv: a leading blank, the words joined by single
// blanks. A word that would not come back as one word is quoted: a blank or
// an apostrophe in double quotes, a double quote in apostrophes. Never
// cut: empty, with the message in error, for a word the host cannot give
// or a tail longer than DOS takes even in the shortest DOS forms.
std::string BuildTail(int argc, char** argv, char switch_char, HostDos& dos,
                      std::string& error);

// True when a word of argv is a name: no option and more than blanks.
bool NamesGiven(int argc, char** argv, char switch_char);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
