#ifndef ZARNEL_PLATFORM_HOST_DURABILITY_H_
#define ZARNEL_PLATFORM_HOST_DURABILITY_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/dos_view.h"

namespace zarnel::platform::host {

// When the files the run creates reach the disk. A created and closed file
// is synced, with its directory, before an entry of that directory goes
// away (the file that takes an old one's place is on the disk before the
// old one is gone); a rename syncs the directories it changed. The
// replacements in place keep their own order (replacement.h) with the
// flushes below.
class Durability {
 public:
  // Notes a file created in view and closed now.
  void Closed(DirView& view, const std::string& host);
  // Notes that the entry host of from is now spelling in to.
  void Moved(DirView& from, const std::string& host, DirView& to,
             const std::string& spelling);
  // Puts the files created and closed in view on the disk, but except,
  // with the directory.
  DosError SyncPending(DirView& view, const std::string& dir_path,
                       const std::string& except);
  // The directory's own entries on the disk.
  DosError SyncDirectory(DirView& view, const std::string& dir_path);

  // False where nothing outlives a power loss (tmpfs, ramfs): there the
  // order in which things reach the disk means nothing and costs nothing.
  bool Lasting(DirView& view, const std::string& dir_path);
  // Each of fds on the disk, with the disk's cache flushed: a new file's
  // data, size, blocks, mode, owner, times and attributes; a directory's
  // entries. Other programs' unwritten data is waited for only where there
  // is little of it (see WholeDiskPays). On a failure, the index of one
  // file that failed goes to failed, its reason to errno.
  static DosError Flush(const std::vector<int>& fds, size_t& failed);

  // How a flush went: the whole disk where any was flushed at once, else
  // each file where any was flushed.
  enum class FlushWay {
    kNothing,    // nothing that lasts through a power loss
    kEachFile,   // an fsync of each file, several at once
    kWholeDisk,  // one syncfs of a disk, then one cache flush
  };
  // Bytes waiting to be written on this host (Dirty and Writeback of
  // /proc/meminfo, every disk's), or UINT64_MAX where unknown.
  using UnwrittenFn = uint64_t (*)();
  static uint64_t Unwritten();
  // Flush with the count of unwritten bytes from unwritten; the way taken
  // goes to way where given.
  static DosError Flush(const std::vector<int>& fds, size_t& failed,
                        UnwrittenFn unwritten, FlushWay* way);
  // Whether one flush of the whole disk beats one of each file: for enough
  // files, and only while the data others left unwritten is at most 64 KiB
  // for each of them, so that the flush never waits long for what is not
  // the run's.
  static bool WholeDiskPays(size_t files, uint64_t own_bytes,
                            uint64_t unwritten);
};

// The flushes of new files that several threads wrote, taken together: a
// thread's files go into the next round, and one thread flushes a round
// (Durability::Flush: the whole disk's way or each file's) while the
// others wait for it, or gather the next. A round begins only after every
// file in it was given, so a true answer means the files given were on
// the disk after the call began.
class GroupFlush {
 public:
  using FlushFn = std::function<bool(const std::vector<int>& fds)>;
  GroupFlush();
  explicit GroupFlush(FlushFn flush) : flush_(std::move(flush)) {}
  // fds on the disk: false when the round that took them failed (none of
  // its files is surely there).
  bool Flush(const std::vector<int>& fds);

 private:
  FlushFn flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> waiting_;  // for round next_
  uint64_t next_ = 1;
  uint64_t done_ = 0;
  bool running_ = false;
  // Each recent round's answer, by its number: nothing is allocated once
  // a round is flushed, so no answer is ever lost.
  struct Answer {
    uint64_t round = 0;
    bool ok = false;
  };
  std::array<Answer, 1024> answers_{};
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_DURABILITY_H_
