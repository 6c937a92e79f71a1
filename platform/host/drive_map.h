#ifndef ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_
#define ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_

#include <string>
#include <string_view>
#include <vector>

namespace zarnel::platform::host {

// The host path of name in the directory dir.
std::string Join(const std::string& dir, std::string_view name);

// The longest DOS path of a directory that still leaves room for a
// backslash and a 12-character name within DOS's 79.
constexpr size_t kDosDirectoryMax = 66;

// Which host directory each drive letter stands for, and where the
// current drive and directory are.
//
// Without an explicit map the drives follow the working directory: C: is
// rooted at it (so it is the root of the current drive and relative names
// have short DOS paths), Z: is "/" for every name outside it, and a
// directory whose DOS path would be too long gets a drive of its own
// (D: upwards) when a name needs it. Roots may then nest: one host
// directory can have a DOS path on several drives, and each host path is
// shown on the drive whose root holds it most closely.
struct DriveMap {
  std::string roots[26];   // realpath of each drive's root; empty: none
  bool automatic = false;  // no explicit map was given
  int current = 2;
  std::vector<std::string> cwd;  // host names below the current root
  std::string cwd_host;
  std::string cwd_dos;  // without drive and leading backslash

  // Maps the drives of spec ("C=/,D=/mnt/data"): each root exists, is a
  // directory, and no two nest. An empty spec leaves the drives to
  // RootAtWorkingDirectory. Returns an error message, empty on success.
  std::string Map(std::string_view spec);
  // The drives of the automatic rule for the working directory real.
  void RootAtWorkingDirectory(const std::string& real);
  // Makes the directory at the host path real, whose DOS path is dos
  // ("C:\TXT"), the current drive and directory.
  void SetCurrent(const std::string& real, const std::string& dos);
  // A drive of its own for the host directory real (a realpath); its
  // number, or -1 when no letter is left.
  int AddDrive(const std::string& real);

  bool Has(int drive) const {
    return drive >= 0 && drive < 26 && !roots[drive].empty();
  }
  // The drive whose root holds the host path real most closely, or -1;
  // rest is what follows the root, without a leading slash.
  int DriveOf(std::string_view real, std::string_view* rest = nullptr) const;
  // The host path of the host names comps below drive's root.
  std::string PathOf(int drive, const std::vector<std::string>& comps) const;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DRIVE_MAP_H_
