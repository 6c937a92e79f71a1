#ifndef ZARNEL_PLATFORM_AHEAD_H_
#define ZARNEL_PLATFORM_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace zarnel::platform {

// One replacement begun and not yet ended (DosServices::BeginReplacement).
using ReplacementId = uint16_t;

// What a conversion of a whole text in memory makes of it, on any thread:
// it touches no state of the run and shows nothing.
struct PureConversion {
  enum class Kind : uint8_t {
    kText,      // converted block by block by convert
    kBinary,    // skipped, nothing made
    kOrdinary,  // needs the conversion's own way (through the streams)
    kAsIs,      // nothing to change: left as it is, nothing made
  };
  // At most kHeadBlock bytes: the text's first block, as the conversion
  // would read it first.
  static constexpr size_t kHeadBlock = 32768;
  std::function<Kind(const char* head, size_t n)> classify;
  // n bytes at src to dst (room for n); the bytes written.
  std::function<size_t(const char* src, size_t n, char* dst)> convert;
  // False when convert would give n bytes back unchanged (conservative:
  // true when it may change something). Empty: any block may change.
  std::function<bool(const char* src, size_t n)> changes;
  // How many bytes of n at src convert would take out (a text classify
  // calls kText).
  std::function<size_t(const char* src, size_t n)> count;
  // The converted text keeps the time of its writing, not the input's.
  bool touch = false;
};

// What became of one file queued for a conversion in place ahead of its
// turn.
struct AheadOutcome {
  PureConversion::Kind kind = PureConversion::Kind::kOrdinary;
  int64_t size = 0;      // the bytes read (kText)
  int64_t written = 0;   // the bytes of the converted text (kText)
  ReplacementId id = 0;  // kText: the replacement begun, its new file
                         // written, stamped and closed; to commit or abandon
};

// In-place conversions of a batch's files done ahead of their turn, at
// most jobs at once, taken back in the order they were queued. Nothing of
// a file's work is seen under its name until its replacement is
// committed; whatever was not taken back when this goes is undone (the
// new files removed, the inputs untouched). A file the machine cannot do
// ahead, or meets anything out of the ordinary with, comes back
// kOrdinary with nothing made: the caller converts it its own way then.
class AheadConversions {
 public:
  virtual ~AheadConversions() = default;
  // How many files may be queued and not yet taken back.
  virtual size_t Window() const = 0;
  // The file at the full DOS path; alone: it is not done ahead, but comes
  // back kOrdinary at its turn (another file queued may be the same one).
  virtual void Queue(std::string_view path, bool alone) = 0;
  // The outcome of the first file queued and not yet taken back.
  virtual AheadOutcome Next() = 0;
};

// What a count of one file queued ahead found: kText with the count;
// kBinary; kOrdinary when the caller must count it its own way (and meet
// whatever stopped the count ahead).
struct AheadCount {
  PureConversion::Kind kind = PureConversion::Kind::kOrdinary;
  int64_t count = 0;
};

// Counts of a batch's files done ahead of their turn, at most jobs at once,
// taken back in the order they were queued. Nothing is written.
class AheadCounts {
 public:
  virtual ~AheadCounts() = default;
  virtual size_t Window() const = 0;
  virtual void Queue(std::string_view path) = 0;
  virtual AheadCount Next() = 0;
};

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_AHEAD_H_
