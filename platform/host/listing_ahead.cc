#include "platform/host/listing_ahead.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <string_view>

#include "platform/host/descriptors.h"
#include "platform/host/helper_threads.h"
#include "platform/host/local_time.h"

namespace zarnel::platform::host {

namespace {

// Reading a directory scales to a few cores; more only wait on each other.
constexpr int kMostThreads = 8;
// Listings read and not yet taken, a thread: what the walk holds at most
// beyond what it reads itself.
constexpr size_t kHeldPerThread = 4;

}  // namespace

ListingReader::~ListingReader() {
  if (dir_) closedir(dir_);
}

bool ListingReader::Open(const std::string& path, struct stat& dir_st) {
  int fd = OpenDirectoryNoLinks(path.c_str());
  if (fd < 0) return false;
  // Times first: a change while we read shows up at the next look.
  if (fstat(fd, &dir_st) != 0) {
    int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  dir_ = fdopendir(fd);
  if (!dir_) {
    int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  return true;
}

// Regular files and directories only: links, devices, pipes and sockets
// are not part of DOS's view.
bool ListingReader::Next(std::string_view& name, bool& is_dir) {
  while (struct dirent* d = readdir(dir_)) {
    name = d->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (fstatat(dirfd(dir_), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : 0;
    }
    if (type != DT_REG && type != DT_DIR) continue;
    is_dir = type == DT_DIR;
    return true;
  }
  return false;
}

bool ReadListing(const std::string& path, Listing& out, struct stat& dir_st) {
  ListingReader reader;
  if (!reader.Open(path, dir_st)) return false;
  std::string_view name;
  bool is_dir;
  while (reader.Next(name, is_dir)) out.emplace_back(std::string(name), is_dir);
  return true;
}

ListingAhead::~ListingAhead() { Stop(); }

void ListingAhead::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  std::lock_guard lock(mu_);
  threads_.clear();
  todo_.clear();
  reads_.clear();
  held_ = 0;
  stop_ = false;
  refused_ = false;
}

void ListingAhead::Add(const std::vector<std::string>& paths, int threads) {
  if (paths.empty() || threads <= 1) return;
  {
    std::lock_guard lock(mu_);
    for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
      if (reads_.count(*it)) continue;
      reads_.emplace(*it, std::make_shared<Read>());
      todo_.push_back(*it);
    }
  }
  Start(std::min(threads, kMostThreads));
  work_.notify_all();
}

void ListingAhead::Start(int most) {
  // Under the lock: the readers started first count the others. A reader
  // for each listing waiting, up to most; fewer to be had read ahead fewer,
  // or none, and the walk reads the rest itself.
  std::lock_guard lock(mu_);
  size_t want = std::min(size_t(most), todo_.size());
  if (refused_ || want <= threads_.size()) return;
  StartHelperThreads(int(want - threads_.size()), [this] { Work(); },
                     threads_);
  refused_ = threads_.size() < want;
}

void ListingAhead::Work() {
  std::unique_lock lock(mu_);
  for (;;) {
    work_.wait(lock, [&] {
      return stop_ ||
             (!todo_.empty() && held_ < kHeldPerThread * threads_.size());
    });
    if (stop_) return;
    std::string path = std::move(todo_.back());
    todo_.pop_back();
    auto it = reads_.find(path);
    // Taken before it was read; or named again after such a take, and
    // met here twice.
    if (it == reads_.end() || it->second->started) continue;
    std::shared_ptr<Read> read = it->second;
    read->started = true;
    ++held_;
    lock.unlock();
    DosNameTable names;
    struct stat st;
    bool ok = false;
    try {
      Listing listing;
      ok = ReadListing(path, listing, st);
      if (ok) names.AddListing(std::move(listing));
    } catch (const std::bad_alloc&) {
      ok = false;  // the walk reads it itself, and meets the shortage there
    }
    lock.lock();
    read->ok = ok;
    read->names = std::move(names);
    read->st = st;
    read->done = true;
    ready_.notify_all();
  }
}

bool ListingAhead::Ready(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = reads_.find(path);
  return it != reads_.end() && it->second->done;
}

bool ListingAhead::Take(const std::string& path, const struct stat& st,
                        DosNameTable& out, struct stat& dir_st) {
  std::unique_lock lock(mu_);
  auto it = reads_.find(path);
  if (it == reads_.end()) return false;
  std::shared_ptr<Read> read = it->second;
  reads_.erase(it);
  // Not begun: the caller reads it sooner than a reader would.
  if (!read->started) return false;
  ready_.wait(lock, [&] { return read->done; });
  --held_;
  work_.notify_one();
  if (!read->ok || read->st.st_dev != st.st_dev ||
      read->st.st_ino != st.st_ino || MtimeNs(read->st) != MtimeNs(st) ||
      CtimeNs(read->st) != CtimeNs(st))
    return false;
  out = std::move(read->names);
  dir_st = read->st;
  return true;
}

}  // namespace zarnel::platform::host
