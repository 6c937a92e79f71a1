#ifndef ZARNEL_PLATFORM_DOS_SERVICES_H_
#define ZARNEL_PLATFORM_DOS_SERVICES_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ahead.h"
#include "platform/counted_text.h"

namespace zarnel::platform {

// DOS error codes as the program sees them; 0 is success.
using DosError = uint16_t;
constexpr DosError kOk = 0;
constexpr DosError kFileNotFound = 2;
constexpr DosError kPathNotFound = 3;
constexpr DosError kTooManyOpenFiles = 4;
constexpr DosError kAccessDenied = 5;
constexpr DosError kInvalidHandle = 6;
constexpr DosError kNoMoreFiles = 18;
constexpr DosError kSharingViolation = 32;
constexpr DosError kFileExists = 80;
constexpr DosError kDiskFull = 101;
constexpr DosError kWriteProtected = 150;
constexpr DosError kNotReady = 152;
constexpr DosError kDeviceFault = 160;

// File attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Device information bits.
constexpr uint16_t kDevConsoleIn = 0x0001;
constexpr uint16_t kDevConsoleOut = 0x0002;
constexpr uint16_t kDevNul = 0x0004;
constexpr uint16_t kDevCharacter = 0x0080;
constexpr uint16_t kDevConsole = 0x80D3;

struct DosVersion {
  uint8_t major = 0;
  uint8_t minor = 0;
};

// A time of day as DOS reports it.
struct ClockReading {
  uint16_t hour = 0;
  uint16_t minute = 0;
  uint16_t second = 0;
  uint16_t hundredths = 0;
};

struct DirEntry {
  uint8_t attr = 0;
  CountedText<12> name;
  uint32_t stamp = 0;  // packed: time in the low 16 bits, date in the high
  int64_t size = 0;
};

// The search record of find first / find next. The machine takes its
// snapshot of the matches at find first, in the order it reports them.
struct SearchRecord {
  std::vector<DirEntry> matches;
  size_t next = 0;
  uint8_t attr = 0;      // of the match found last
  CountedText<12> name;  // of the match found last
  // Set before find first by a caller that reads only the names and the
  // directory bit (a queue of inputs, a walk): the machine may then leave
  // out what it would have to ask its disk for again, entry by entry (the
  // read-only bit, the stamp and the size read as 0).
  bool names_only = false;
};

using Handle = uint16_t;

// A name given beside the command tail (the Unix form: any number of
// names, each an input): its DOS path, resolved as the command tail
// resolves a word, and the word as the user typed it, for lines that show
// the host's paths.
struct ListedName {
  std::string dos;
  std::string typed;
};

// A name read from a list of names (--files0-from): the name, or where the
// host cannot give it (an empty name, one on no drive) the failure and its
// reason, the name shown, for a line of its own.
struct StreamedName {
  ListedName name;
  DosError failure = kOk;
  std::string reason;
};

// The host line after the DOS form refuses more names than it takes.
inline constexpr std::string_view kWildcardHint =
    "did the shell expand a wildcard? Quote it ('*.txt') or use --in-place";

// DOS as the program sees it: the system's settings, the file system and
// the handles (0 and 1 are standard input and output). The program calls it
// only at DOS granularity (a buffer at a time).
class DosServices {
 public:
  virtual ~DosServices() = default;

  virtual DosVersion Version() = 0;
  virtual DosError DeviceInfo(Handle handle, uint16_t& info) = 0;
  virtual char SwitchChar() = 0;
  virtual ClockReading Clock() = 0;
  virtual CountedText<127> CommandTail() = 0;
  // The names given as a list beside the command tail, which then holds
  // the options only; empty when every name is in the tail.
  virtual const std::vector<ListedName>& ListedNames() {
    static const std::vector<ListedName> none;
    return none;
  }
  // The names read one at a time from a list in place of ListedNames, so
  // that a list of millions is never held whole: false at its end.
  virtual bool NamesStreamed() { return false; }
  virtual bool NextStreamedName(StreamedName& /*next*/) { return false; }
  // The names taken so far have been dealt with: what the machine kept
  // about them may go.
  virtual void StreamedNamesDone() {}
  virtual uint8_t CurrentDrive() = 0;  // 0 for A
  // drive: 1 for A. The directory from the root, without drive and
  // leading backslash.
  virtual DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) = 0;
  virtual DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                             SearchRecord& search) = 0;
  virtual DosError FindNext(SearchRecord& search) = 0;
  // access: 0 read, 1 write, 2 read/write.
  virtual DosError Open(std::string_view name, uint8_t access,
                        Handle& handle) = 0;
  virtual DosError Create(std::string_view name, Handle& handle) = 0;
  // Creates a file that must not exist yet (function 5Bh): kFileExists
  // when the name is taken.
  virtual DosError CreateNew(std::string_view name, Handle& handle) = 0;
  virtual DosError Read(Handle handle, char* buffer, uint32_t count,
                        uint32_t& moved) = 0;
  virtual DosError Write(Handle handle, const char* buffer, uint32_t count,
                         uint32_t& moved) = 0;
  virtual DosError Close(Handle handle) = 0;
  virtual DosError FileSize(Handle handle, int64_t& size) = 0;
  virtual DosError GetStamp(Handle handle, uint32_t& stamp) = 0;
  virtual DosError SetStamp(Handle handle, uint32_t stamp) = 0;
  virtual DosError Delete(std::string_view name) = 0;
  virtual DosError Rename(std::string_view from, std::string_view to) = 0;
  // A file made from the open input source (its text converted): the
  // machine may take the new file's mode from it. DOS knows no such thing
  // and creates as Create does.
  virtual DosError CreateFrom(std::string_view name, Handle /*source*/,
                              Handle& handle) {
    return Create(name, handle);
  }

  // The replacement of a file by a new one made beside it (a conversion in
  // place). The calling sequence:
  //   BeginReplacement(input, read, name, made, id): input is the full path
  //     of the file to replace and read the handle it is being read
  //     through; name, in input's directory, is the new file to make, which
  //     must not exist yet (kFileExists: the caller tries another name).
  //     made is the new file's handle, open for writing. Refused with
  //     kAccessDenied for a read-only input, before the new file is made.
  //   Write the text through made, then Close(made).
  //   Then exactly one of
  //   CommitReplacement(id): the new file takes input's place. Refused with
  //     kAccessDenied for an input made read-only since its begin (the new
  //     file stays under its name) and with kSharingViolation for an input
  //     changed since it was opened (the new file goes, the changed input
  //     stays). A machine may hold a commit back, but what it reports
  //     then is what is done: a name or a search it touches, and
  //     DiskReset, do it first.
  //   AbandonReplacement(id): the new file goes, the input stays.
  // A replacement left unended when the run stops (a break, a run-time
  // error): DOS leaves its new file under its name; a machine may remove
  // it instead, since the input beside it is untouched.
  virtual DosError BeginReplacement(std::string_view input, Handle read,
                                    std::string_view name, Handle& made,
                                    ReplacementId& id) = 0;
  // The same for an existing output that is not the input:
  //   BeginOutputReplacement(target, examined, source, name, made, id):
  //     target is the output's full path, examined a handle open for
  //     reading on it through which the caller looked at it (its size),
  //     source the input's handle; name, in target's directory, the new
  //     file to make (kFileExists: the caller tries another name).
  //   Commit refuses with kSharingViolation a target changed since it was
  //   examined (the change stays, the new file goes), and with
  //   kAccessDenied one that became read-only. A machine that cannot give
  //   a new file the target's place writes the target itself instead,
  //   checked just before it is emptied; DOS deletes the target at the
  //   commit and renames the new file to it.
  virtual DosError BeginOutputReplacement(std::string_view target,
                                          Handle examined, Handle source,
                                          std::string_view name, Handle& made,
                                          ReplacementId& id) = 0;
  virtual DosError CommitReplacement(ReplacementId id) = 0;
  virtual DosError AbandonReplacement(ReplacementId id) = 0;
  // The Unix form goes on after a file it cannot do: a replacement held
  // back and found impossible when the machine does it is noted for its
  // own report (TakeLateFailures) rather than ending what is held back
  // with it. DOS holds nothing back.
  virtual void GoOnAfterFailures() {}
  struct LateFailure {
    std::string host_path;
    std::string cause;  // the system's reason
    DosError error = kOk;
  };
  virtual std::vector<LateFailure> TakeLateFailures() { return {}; }
  // Disk reset (function 0Dh): whatever the machine still holds back is
  // on the disk when it returns. A host may hold back replacements, to
  // put a whole batch on the disk with one flush.
  virtual DosError DiskReset() { return kOk; }
  // Conversions in place done ahead of their turn, up to jobs files at
  // once (platform/ahead.h); DOS does each at its turn
  // (platform/sequential_ahead.h).
  virtual std::unique_ptr<AheadConversions> ConvertAhead(
      const PureConversion& pure, int jobs) = 0;
  // Counts ahead of their turn, up to jobs files at once; none where the
  // machine counts each file at its turn.
  virtual std::unique_ptr<AheadCounts> CountAhead(
      const PureConversion& /*pure*/, int /*jobs*/) {
    return nullptr;
  }
  // True when two full paths name the same existing file (a host may have
  // several names for one file); DOS itself compares the names.
  virtual bool SameFile(std::string_view a, std::string_view b) {
    return a == b;
  }

  // Where a host has several names for one file (hard links): the full
  // path under which this run converted in place the file that path names
  // now, when that was another name; empty otherwise (always, on DOS).
  virtual std::string ConvertedAs(std::string_view /*path*/) { return {}; }
  // A list of inputs meets one file under several names: the run takes
  // the file path names now (for a file done ahead, ahead: its
  // replacement's, the file as it was read) as its input number index.
  // The number it took that same file as before, by any name, or index
  // when it is new to the run; DOS knows a file by its name only, so index.
  virtual uint32_t TakeInput(std::string_view /*path*/, uint32_t index,
                             ReplacementId /*ahead*/) {
    return index;
  }
  // A file the run itself writes as it goes (on a host, the file its
  // standard output or error is): never an input. kAccessDenied for one,
  // with its reason; kOk otherwise, and always on DOS.
  virtual DosError OwnOutput(std::string_view /*path*/) { return kOk; }
  // The input open as read, to be converted in place, while another run
  // converts it (holds its lock): waited for, up to a bound of the
  // machine's, the lock then this run's. True when that run left another
  // file under the name (its converted text), which is to be opened
  // again; false otherwise, and always on DOS (after the bound the
  // replacement meets the lock as ever: a sharing violation).
  virtual bool AwaitOtherRun(std::string_view /*path*/, Handle /*read*/) {
    return false;
  }
  // The input open as read is another run's at this moment (its lock);
  // false, and the lock this run's, otherwise. Never on DOS.
  virtual bool HeldByOtherRun(Handle /*read*/) { return false; }
  // A text in place with nothing to change, open as read, is left as it
  // is where the machine can tell what its replacement would have
  // answered: true then, refusal being that answer (kOk: nothing to
  // refuse) and late telling that the replacement would have met it only
  // at its commit, after the text's lines. False where it cannot tell
  // (always on DOS): the replacement is made as for any text.
  virtual bool LeaveAsIs(std::string_view /*input*/, Handle /*read*/,
                         DosError& /*refusal*/, bool& /*late*/) {
    return false;
  }
  // Another name of a file converted in place under a name met first
  // (a hard link) is made a name of the converted file too, in one step:
  // kOk when it is one (or nothing was to be done), else why that name
  // keeps the old text, with its reason. Nothing on DOS.
  virtual DosError RelinkToConverted(std::string_view /*path*/) {
    return kOk;
  }
  // The files of several names converted in place whose other names the
  // run did not reach: each first name converted, and how many names
  // keep the old text; once, at the end of a batch.
  virtual std::vector<std::pair<std::string, uint32_t>> NamesKeepingOldText() {
    return {};
  }
  // How many names the file open as handle has besides the one it was
  // opened by; 0 on DOS.
  virtual uint32_t OtherNames(Handle /*handle*/) { return 0; }

  // What the user can act on, in the host's own terms. The failure behind
  // error, when it was the last one and the machine knows it: the host
  // path and the system's reason ("/home/u/a.txt: Permission denied").
  virtual std::string HostReason(DosError /*error*/) { return {}; }
  // The same failure's reason alone ("Permission denied"), for a line that
  // names the file itself.
  virtual std::string HostCause(DosError /*error*/) { return {}; }
  // The host's path of what a full DOS path names, when the DOS names on
  // the way are not the host's own (an alias); empty otherwise.
  virtual std::string HostName(std::string_view /*dos_path*/) { return {}; }
  // A walk searches the directories these full DOS paths name soon, the
  // first soonest: a host may read them ahead, up to jobs at once; DOS
  // reads each when it is searched.
  virtual void SearchAhead(const std::vector<std::string>& /*dos_dirs*/,
                           int /*jobs*/) {}
  // A walk has listed the directory the full DOS path dos_dir names and
  // will not look into it again soon: a host may let go of what it keeps
  // open for it (it opens it again when needed), so that a tree of any
  // width needs a bounded number of descriptors.
  virtual void LeaveDirectory(std::string_view /*dos_dir*/) {}
  // The root of a drive of its own ("D:\\") for the directory that the
  // full DOS path dos_dir names, for a walk below it that DOS paths from
  // the drive it is on would not hold; empty where the machine has none to
  // give, as DOS itself.
  virtual std::string DriveOfItsOwn(std::string_view /*dos_dir*/) {
    return {};
  }
  // Which file system the directory that the full DOS path dos_dir names
  // is on, as a number that tells two apart; 0 where the machine cannot
  // tell (as DOS, whose drives are one file system each).
  virtual uint64_t FileSystemOf(std::string_view /*dos_dir*/) { return 0; }
  // The host's own name of the last component of a full DOS path that
  // names an existing entry (".git" for its alias); DOS's name itself
  // where the machine has no other.
  virtual std::string HostEntryName(std::string_view dos_path) {
    size_t sep = dos_path.find_last_of("\\:");
    return std::string(sep == std::string_view::npos ? dos_path
                                                     : dos_path.substr(sep + 1));
  }
};

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_DOS_SERVICES_H_
