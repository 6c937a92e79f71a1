#ifndef ZARNEL_PLATFORM_HOST_PATH_RESOLVER_H_
#define ZARNEL_PLATFORM_HOST_PATH_RESOLVER_H_

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "platform/dos_devices.h"
#include "platform/dos_services.h"
#include "platform/host/dos_view.h"
#include "platform/host/drive_map.h"

namespace zarnel::platform::host {

// Where a DOS path leads.
struct Place {
  int drive = 0;
  std::string dir_path;    // the host directory holding the last component
  DirView* dir = nullptr;  // its view
  std::string last;        // the last component as given
  std::string key;         // its lookup key
  bool dot_name = false;   // the last component was "." or ".."
  std::string dot;         // which; dir_path is the directory holding it
  Device device = Device::kNone;
  bool exists = false;
  bool is_dir = false;
  std::string host;  // the entry's host name, when it exists
  std::string dos;   // and its DOS name

  std::string HostPath() const { return Join(dir_path, host); }
};

// DOS paths to host directories and entries, through the views of the
// directories on the way. A batch resolves the same directories many
// times a millisecond, so each directory is looked at again at most every
// 20 ms: our own changes keep its view true meanwhile.
class PathResolver {
 public:
  // Nanoseconds on a clock that never goes back.
  using Clock = std::function<int64_t()>;
  static constexpr int64_t kRecheckNs = 20'000'000;

  explicit PathResolver(const DriveMap& drives);

  // The clock that times the quick answers; by default the monotonic one
  // (at the last tick, where the system keeps one fine enough).
  void SetClock(Clock clock) {
    clock_ = std::move(clock);
    window_ = kRecheckNs;
  }

  DosError Locate(std::string_view path, Place& p);
  // The view of the directory at the host path, or null.
  DirView* ViewAt(const std::string& path);
  // The DOS path of a host path without links, on the drive whose root
  // holds it most closely; empty when no drive holds it, when an entry on
  // the way has no DOS name, or when it would be longer than limit.
  std::string DosPathOf(const std::string& real,
                        size_t limit = std::string::npos);

  // Enters a new host entry made under key into view; bind is the DOS
  // name to give it, if free and not empty. Without touch the caller
  // takes the directory's times later (it changes it again soon).
  void Enter(DirView& view, const std::string& dir_path, const std::string& key,
             const std::string& host, const std::string& bind, bool is_dir,
             bool touch = true);
  // The host name and entry holding key in view; a partial view learns it.
  const DosNameTable::Item* LookupIn(DirView& view, const std::string& key);
  // The entry of the host name host in view, or null.
  const DosNameTable::Entry* FindIn(DirView& view, const std::string& host);
  // The DOS name a new entry host of view would get.
  std::string NaturalNameIn(DirView& view, const std::string& host);
  // The whole view, as a search needs it.
  void CompleteView(DirView& view) { views_.Complete(view); }
  // Directories (host paths) a walk searches soon, read ahead meanwhile.
  void ReadAhead(const std::vector<std::string>& paths, int threads) {
    views_.ReadAhead(paths, threads);
  }
  void StopReadingAhead() { views_.StopReadingAhead(); }

  // After one of our own changes in the directory: its view stays true.
  // Its times are taken again at most every half window; between those,
  // the next look that finds them moved takes them as ours. Where the run
  // goes on changing it meanwhile (workers), busy: a look just taken is
  // no proof that the next finds the times as it left them.
  void Touch(DirView& view, const std::string& dir_path, bool busy = false);

 private:
  // Learns which entry of a partial view holds the plain name of key by
  // asking for each spelling in upper and lower case (the smallest that
  // exists holds it): cheaper than reading a big directory as long as the
  // name has few letters. False when that cannot tell (the view must be
  // read whole).
  bool Probe(DirView& view, const std::string& key);

  // The rest of Locate once the directory is known: its view when known,
  // else the view at p.dir_path, with the time it was last checked.
  DosError Finish(Place& p, std::string_view last, int64_t now,
                  DirView* known = nullptr, int64_t* checked_at = nullptr);
  // True when the directory's times (st) moved by the run's own changes
  // only, marked by Touch within the window: the view takes them as they
  // are and stays. The mark goes either way.
  bool Ours(DirView& view, const struct stat& st, int64_t now);
  // ViewAt at the time now: one reading of the clock a Locate.
  DirView* ViewAt(const std::string& path, int64_t now, int64_t* checked_at);
  // Remembers the directory of p as the walk of walk_key, good until the
  // walk or the view it holds, taken at since, must be looked at again.
  void Memo(std::string_view walk_key, const Place& p, int64_t since);

  // Lookups by a string_view need no string made for them.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const {
      return std::hash<std::string_view>{}(s);
    }
  };
  template <typename V>
  using ByText = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  const DriveMap& drives_;
  Clock clock_;
  int64_t window_ = kRecheckNs;  // how long a look holds on clock_
  ViewCache views_;
  ByText<std::pair<DirView*, int64_t>> checked_;
  struct Walk {
    std::string dir_path;
    int64_t when;
  };
  ByText<Walk> walks_;  // by directory part as given
  // The last directory part Locate walked, asked again without hashing
  // until memo_until_: a batch names one directory for file after file.
  std::string memo_key_;
  std::string memo_path_;
  DirView* memo_view_ = nullptr;
  int64_t memo_until_ = INT64_MIN;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_PATH_RESOLVER_H_
