#ifndef ZARNEL_PLATFORM_HOST_LISTING_AHEAD_H_
#define ZARNEL_PLATFORM_HOST_LISTING_AHEAD_H_

#include <dirent.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/dos_alias.h"

namespace zarnel::platform::host {

// A directory's regular files and directories, as host names with
// whether each is a directory.
using Listing = std::vector<std::pair<std::string, bool>>;

// A directory's regular files and directories, one at a time, for a
// caller that need not hold them all.
class ListingReader {
 public:
  ListingReader() = default;
  ListingReader(const ListingReader&) = delete;
  ListingReader& operator=(const ListingReader&) = delete;
  ~ListingReader();
  // Opens the directory at path (no link on the way), with its stat taken
  // before the first entry; false with errno set when it cannot be read.
  bool Open(const std::string& path, struct stat& dir_st);
  // The next entry (its name good until the next call); false at the end.
  bool Next(std::string_view& name, bool& is_dir);

 private:
  DIR* dir_ = nullptr;
};

// Reads the listing of the directory at path (no link on the way) into
// out, with the directory's stat taken before the first entry; false with
// errno set when it cannot be read.
bool ReadListing(const std::string& path, Listing& out, struct stat& dir_st);

// Listings of directories a walk will search soon, read and named on
// other threads meanwhile. A listing read ahead is only as good as one read
// when it is taken: the directory's times and identity then must be those
// it was read with, as for any view kept, or it is read again.
class ListingAhead {
 public:
  ListingAhead() = default;
  ListingAhead(const ListingAhead&) = delete;
  ListingAhead& operator=(const ListingAhead&) = delete;
  ~ListingAhead();

  // Host paths of directories searched soon, the first soonest, after any
  // given before them was taken; read by up to threads threads.
  void Add(const std::vector<std::string>& paths, int threads);
  // The names of a fresh listing of path (DosNameTable::AddListing's),
  // when the directory is still as it was read (st: its lstat now); false
  // when there is none, or it is stale, or its read failed: the caller
  // reads it itself, and sees any failure itself.
  bool Take(const std::string& path, const struct stat& st,
            DosNameTable& out, struct stat& dir_st);
  // No more reading ahead: the readers end and what they read goes. A
  // process of one thread again grows its descriptor table without
  // waiting for every thread to pass a grace period.
  void Stop();
  // Whether path's listing was read and waits to be taken.
  bool Ready(const std::string& path);

 private:
  struct Read {
    bool started = false;
    bool done = false;
    bool ok = false;
    DosNameTable names;
    struct stat st {};
  };

  void Start(int most);
  void Work();

  std::mutex mu_;
  std::condition_variable work_;   // a path to read, room, or the end
  std::condition_variable ready_;  // a read done
  // Paths waiting, the soonest last; each also in reads_ until taken.
  std::vector<std::string> todo_;
  std::unordered_map<std::string, std::shared_ptr<Read>> reads_;
  size_t held_ = 0;  // read or being read, not yet taken
  bool stop_ = false;
  std::vector<std::thread> threads_;
  bool refused_ = false;  // the system gave fewer readers than asked
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_LISTING_AHEAD_H_
