#ifndef ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_
#define ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_

#include <string>
#include <string_view>
#include <vector>

namespace zarnel::platform::host {

// The host path of name in the directory dir.
std::string Join(const std::string& dir, std::string_view name);

// Which host directory each drive letter stands for, and where the
// current drive and directory are.
struct DriveMap {
  std::string roots[26];  // realpath of each drive's root; empty: none
  int current = 2;
  std::vector<std::string> cwd;  // host names below the current root
  std::string cwd_host;
  std::string cwd_dos;  // without drive and leading backslash

  // Maps the drives of spec ("C=/,D=/mnt/data"; empty: C: on "/"): each
  // root exists, is a directory, and no two nest. Returns an error
  // message, empty on success.
  std::string Map(std::string_view spec);
  // Makes the directory at the host path real, whose DOS path is dos
  // ("C:\TXT"), the current drive and directory.
  void SetCurrent(const std::string& real, const std::string& dos);

  bool Has(int drive) const {
    return drive >= 0 && drive < 26 && !roots[drive].empty();
  }
  // The host path of the host names comps below drive's root.
  std::string PathOf(int drive, const std::vector<std::string>& comps) const;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_
