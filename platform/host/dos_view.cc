#include "platform/host/dos_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/host/descriptors.h"

namespace zarnel::platform::host {

const DosNameTable::Item* DirView::Lookup(const std::string& key) const {
  if (const DosNameTable::Item* item = names.ItemOfKey(key)) return item;
  if (bound.empty()) return nullptr;
  auto it = bound.find(key);
  if (it == bound.end()) return nullptr;
  auto e = names.entries().find(it->second);
  return e == names.entries().end() ? nullptr : &*e;
}

// Directories from this size on (st_size: about 20 to 32 bytes an entry on
// the common file systems, whole 4 KiB blocks on some) are read whole only
// when needed.
constexpr int64_t kPartialFrom = 64 * 1024;

// The entries a partial view learnt that are no longer regular files or
// directories of that kind are forgotten, as a fresh listing would.
void Revalidate(DirView& view, const std::string& path) {
  if (view.names.size() == 0) return;
  int fd = OpenDirectoryNoLinks(path.c_str());
  std::vector<std::string> gone;
  for (const auto& [host, e] : view.names.entries()) {
    struct stat st;
    if (fd < 0 || fstatat(fd, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        (e.is_dir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)))
      gone.push_back(host);
  }
  if (fd >= 0) close(fd);
  for (const std::string& host : gone) view.names.Remove(host);
}

namespace {

// Where the view's directory is and the state it was read in.
void Remember(DirView& view, const std::string& path, const struct stat& st) {
  view.path = path;
  view.size = int64_t(st.st_size);
  view.dev = uint64_t(st.st_dev);
  view.ino = uint64_t(st.st_ino);
  view.mtime_ns = MtimeNs(st);
  view.ctime_ns = CtimeNs(st);
}

}  // namespace

DirView* ViewCache::Get(const std::string& path, const struct stat& st) {
  auto id = std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino));
  auto it = views_.find(id);
  if (it != views_.end()) it->second->path = path;
  if (it != views_.end() && it->second->mtime_ns == MtimeNs(st) &&
      it->second->ctime_ns == CtimeNs(st))
    return it->second.get();
  if (it != views_.end() ? !it->second->complete
                         : int64_t(st.st_size) >= kPartialFrom) {
    // Partial: what changed is learnt when it is asked for.
    if (it == views_.end())
      it = views_.emplace(id, std::make_unique<DirView>()).first;
    DirView* view = it->second.get();
    view->complete = false;
    view->absent.clear();
    Revalidate(*view, path);
    Remember(*view, path, st);
    return view;
  }

  // Named ahead, the names a fresh listing gets.
  DosNameTable named;
  struct stat dir_st;
  bool ahead = ahead_.Take(path, st, named, dir_st);
  auto replaced = [&] {
    if (uint64_t(dir_st.st_dev) == id.first &&
        uint64_t(dir_st.st_ino) == id.second)
      return false;
    errno = ENOENT;  // replaced while we looked
    return true;
  };
  // Views stay where they are: callers hold on to them across lookups.
  DirView* view = it != views_.end() ? it->second.get() : nullptr;
  if (view && view->names.size() != 0) {
    // Read again: entries that stayed keep their names as each is read.
    ListingReader reader;
    if (!ahead && !reader.Open(path, dir_st)) return nullptr;
    if (replaced()) return nullptr;
    DosNameTable::Renewal renewal(view->names);
    if (ahead) {
      for (const auto& [host, e] : named.entries()) renewal.Saw(host, e.is_dir);
    } else {
      std::string_view host;
      bool is_dir;
      while (reader.Next(host, is_dir)) renewal.Saw(host, is_dir);
    }
    renewal.Finish();
  } else {
    Listing listing;
    if (!ahead && !ReadListing(path, listing, dir_st)) return nullptr;
    if (replaced()) return nullptr;
    if (!view) view = views_.emplace(id, std::make_unique<DirView>())
                          .first->second.get();
    if (ahead) {
      view->names = std::move(named);
    } else {
      view->names.AddListing(std::move(listing));
    }
  }
  Remember(*view, path, dir_st);
  return view;
}

bool ViewCache::Complete(DirView& view) {
  if (view.complete) return true;
  struct stat st;
  if (lstat(view.path.c_str(), &st) != 0) return false;
  if (uint64_t(st.st_dev) != view.dev || uint64_t(st.st_ino) != view.ino) {
    errno = ENOENT;  // another directory took its place
    return false;
  }
  view.complete = true;  // so that Get reads it whole, keeping its names
  view.mtime_ns = -1;
  if (!Get(view.path, st)) {
    int err = errno;
    view.complete = false;
    errno = err;
    return false;
  }
  view.absent.clear();
  return true;
}

void ViewCache::Touch(DirView& view, const std::string& path) {
  struct stat st;
  int rc =
      view.sync_fd.valid() ? fstat(view.sync_fd.get(), &st)
                           : lstat(path.c_str(), &st);
  if (rc == 0 && uint64_t(st.st_dev) == view.dev &&
      uint64_t(st.st_ino) == view.ino) {
    view.mtime_ns = MtimeNs(st);
    view.ctime_ns = CtimeNs(st);
  }
}

}  // namespace zarnel::platform::host
