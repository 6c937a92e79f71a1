#ifndef ZARNEL_PLATFORM_HOST_PROVENANCE_H_
#define ZARNEL_PLATFORM_HOST_PROVENANCE_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/dos_view.h"
#include "platform/host/key_table.h"

// What a new or replaced file inherits: its host spelling, its mode and its
// owner, from the file it replaces and from the input its text came from.
namespace zarnel::platform::host {

// Mode and owner of a file, as a created file may inherit them.
struct Origin {
  bool known = false;
  uint32_t mode = 0;
  uint32_t uid = 0;
  uint32_t gid = 0;
  // Its owner goes too: the file replaced (in place, or an output written
  // over) keeps its owner; a new output is the runner's own.
  bool with_owner = true;
};

Origin OriginOf(const struct stat& st);
Origin OriginOf(const GoneEntry& g);

// The mode to give a file whose text came from input, starting from want:
// nobody may read it who could not read the input.
uint32_t NarrowMode(uint32_t want, const Origin& base, const Origin& input,
                    const struct stat& now);

// True when a file in the state st already has what TakeOrigin would give.
bool HasOrigin(const struct stat& st, const Origin& base, const Origin& input);

// Gives the open file fd the owner and mode of base, as far as allowed,
// never readable by more than input was. Nothing is changed that is right.
// now, when given, is fd's state already at hand.
void TakeOrigin(int fd, const Origin& base, const Origin& input,
                const struct stat* now = nullptr);

// By key: the host spelling of the file last opened for reading under it.
// A batch opens every file of a big directory: the spellings lie end to
// end in blocks that never move, and a lower-case one, which a new name
// tries anyway right after it, is not kept at all.
class SourceSpellings {
 public:
  void Note(const std::string& key, std::string_view host);
  // Empty when none is kept.
  std::string_view Find(std::string_view key) const;

 private:
  static constexpr size_t kBlock = 64 * 1024;
  // Where a spelling starts (block * kBlock + offset), plus one.
  KeyTable<uint32_t> at_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlock;  // of the last block
};

// Host spellings for a new entry under key in view, best first: the name
// a deleted entry had, the name as typed, the input's spelling (when
// source is given), then lower and upper case. The second of each pair is
// the DOS name to bind it to, if any.
std::vector<std::pair<std::string, std::string>> Spellings(
    const DirView& view, const std::string& key, const SourceSpellings* source);

// False for a spelling no host entry can have.
bool UsableSpelling(std::string_view s);

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_PROVENANCE_H_
