#ifndef ZARNEL_PLATFORM_HOST_NAME_WALK_H_
#define ZARNEL_PLATFORM_HOST_NAME_WALK_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/descriptors.h"

// Where a host name typed by the user leads, links resolved: one system
// call or two per component, each relative to the directory before it, so
// that a name of N components costs O(N) at any depth.
namespace zarnel::platform::host {

struct WalkedName {
  // The deepest existing directory reached, as names from "/" without
  // links, "." or "..".
  std::vector<std::string> dir;
  // What follows it: the existing entry's own name (a regular file or
  // something DOS does not see, when exists), or what was not found,
  // component by component as typed.
  std::vector<std::string> rest;
  bool exists = false;   // the whole name exists
  bool is_dir = false;   // and is the directory dir
  bool regular = false;  // and is the regular file rest[0]

  // The host path of dir.
  std::string DirPath() const;
};

// Walks name ("/" separated) from the host directory start (a realpath)
// when it is relative, else from "/". A link whose target is missing
// stays unresolved: it is then what was not found.
WalkedName WalkName(const std::string& start, std::string_view name);

// The same for name after name: the start directory stays open between
// walks from it, so a command line of thousands of names does not open
// and close it for each.
class NameWalker {
 public:
  WalkedName Walk(const std::string& start, std::string_view name);

 private:
  std::string held_path_;
  UniqueFd held_;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_NAME_WALK_H_
