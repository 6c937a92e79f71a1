#ifndef ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
#define ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_

#include <string>
#include <string_view>

#include "platform/host/drive_map.h"
#include "platform/host/path_resolver.h"

// The DOS command tail made from the process's arguments.
namespace zarnel::platform::host {

class HostDos;

// A command-line word as the program should see it: the DOS path of the
// entry it names, or the word itself; empty for a host path that lies on
// no drive.
std::string ToDosArgument(PathResolver& resolver, const DriveMap& drives,
                          std::string_view word);

// The command tail from argv: a leading blank, the words joined by single
// blanks. A word that would not come back as one word is quoted: a blank or
// an apostrophe in double quotes, a double quote in apostrophes.
// Empty, with the message in error, for a word that lies on no drive.
std::string BuildTail(int argc, char** argv, char switch_char, HostDos& dos,
                      std::string& error);

// True when a word of argv is a name: no option and more than blanks.
bool NamesGiven(int argc, char** argv, char switch_char);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_COMMAND_TAIL_H_
