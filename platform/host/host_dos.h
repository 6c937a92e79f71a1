#ifndef ZARNEL_PLATFORM_HOST_HOST_DOS_H_
#define ZARNEL_PLATFORM_HOST_HOST_DOS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/errno_map.h"
#include "platform/host/name_stream.h"
#include "platform/host/standard_handles.h"

namespace zarnel::platform::host {

// DOS on the host: drives, current directory, 8.3 names, searches and file
// handles, with the standard handles and the command line given to it. The
// last failing file call is noted in the host's terms for HostReason.
class HostDos : public DosServices {
 public:
  HostDos();
  // With the clock that times the resolver's quick answers (nanoseconds,
  // never going back), for tests that step past them without waiting.
  explicit HostDos(std::function<int64_t()> monotonic_ns);
  ~HostDos() override;
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  // Maps the drives ("C=/,D=/mnt/data"; empty: the automatic rule of
  // DriveMap) and takes the current drive and directory from the working
  // directory. Returns an error message, empty on success.
  std::string Init(std::string_view drive_map);

  // A command-line word as the program should see it (see the free
  // ToDosArgument); empty, with the reason in *why, for a name the host
  // cannot give the program.
  std::string ToDosArgument(std::string_view word, bool shortest = false,
                            std::string* why = nullptr);

  // The command tail (as DOS stores it) and the switch character.
  void SetCommandLine(std::string tail, char switch_char);
  // The names given beside the tail.
  void SetListedNames(std::vector<ListedName> names) {
    listed_ = std::move(names);
  }
  // The list of names to read from in place of the listed names, and how
  // the messages call it.
  void SetNameStream(std::unique_ptr<NameStream> stream, std::string shown);
  // Without them the handles below 5 are invalid.
  void SetStandardHandles(std::unique_ptr<StandardHandles> handles);

  DosVersion Version() override { return {5, 0}; }
  char SwitchChar() override { return switch_char_; }
  ClockReading Clock() override;
  CountedText<127> CommandTail() override { return tail_; }
  const std::vector<ListedName>& ListedNames() override { return listed_; }
  bool NamesStreamed() override { return names_stream_ != nullptr; }
  bool NextStreamedName(StreamedName& next) override;
  void StreamedNamesDone() override;
  uint8_t CurrentDrive() override;
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) override;
  DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                     SearchRecord& search) override;
  DosError FindNext(SearchRecord& search) override;
  DosError Open(std::string_view name, uint8_t access, Handle& handle) override;
  DosError Create(std::string_view name, Handle& handle) override;
  // The new file takes its mode from source's; the source is locked.
  DosError CreateFrom(std::string_view name, Handle source,
                      Handle& handle) override;
  DosError CreateNew(std::string_view name, Handle& handle) override;
  DosError Read(Handle handle, char* buffer, uint32_t count,
                uint32_t& moved) override;
  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved) override;
  DosError Close(Handle handle) override;
  DosError FileSize(Handle handle, int64_t& size) override;
  DosError GetStamp(Handle handle, uint32_t& stamp) override;
  DosError SetStamp(Handle handle, uint32_t stamp) override;
  DosError DeviceInfo(Handle handle, uint16_t& info) override;
  DosError Delete(std::string_view name) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  // In one step: the name never goes missing, and only the file this run
  // made takes the place of the file it read, unchanged since; on a disk
  // held back for one flush of the batch (platform/host/replacement.h).
  DosError BeginReplacement(std::string_view input, Handle read,
                            std::string_view name, Handle& made,
                            ReplacementId& id) override;
  // An existing output likewise where the runner may give the new file
  // its owner, group and mode and rename in its directory; else written
  // in place, locked, checked just before it is emptied.
  DosError BeginOutputReplacement(std::string_view target, Handle examined,
                                  Handle source, std::string_view name,
                                  Handle& made, ReplacementId& id) override;
  DosError CommitReplacement(ReplacementId id) override;
  DosError AbandonReplacement(ReplacementId id) override;
  DosError DiskReset() override;
  // Workers convert files ahead of their turn (platform/host/parallel_ahead.h).
  std::unique_ptr<AheadConversions> ConvertAhead(const PureConversion& pure,
                                                 int jobs) override;
  // Workers count files ahead of their turn (platform/host/parallel_count.h).
  std::unique_ptr<AheadCounts> CountAhead(const PureConversion& pure,
                                          int jobs) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  std::string ConvertedAs(std::string_view path) override;
  uint32_t TakeInput(std::string_view path, uint32_t index,
                     ReplacementId ahead) override;
  uint32_t OtherNames(Handle handle) override;
  bool LeaveAsIs(std::string_view input, Handle read, DosError& refusal,
                 bool& late) override;
  DosError OwnOutput(std::string_view path) override;
  // Up to kOtherRunWaitMs.
  bool AwaitOtherRun(std::string_view path, Handle read) override;
  bool HeldByOtherRun(Handle read) override;
  static constexpr int kOtherRunWaitMs = 3000;
  DosError RelinkToConverted(std::string_view path) override;
  std::vector<std::pair<std::string, uint32_t>> NamesKeepingOldText() override;
  // Each file call forgets the failure before it; the standard handles'
  // calls, which the way out makes between a failure and its report, do
  // not.
  std::string HostReason(DosError error) override;
  std::string HostCause(DosError error) override;
  void GoOnAfterFailures() override;
  std::vector<LateFailure> TakeLateFailures() override;
  std::string HostName(std::string_view dos_path) override;
  std::string HostEntryName(std::string_view dos_path) override;
  void LeaveDirectory(std::string_view dos_dir) override;
  std::string DriveOfItsOwn(std::string_view dos_dir) override;
  uint64_t FileSystemOf(std::string_view dos_dir) override;
  void SearchAhead(const std::vector<std::string>& dos_dirs,
                   int jobs) override;

  struct Impl;

 private:
  // The file calls' work; the calls of the same name around them note
  // their failures (host_dos_failures.cc).
  DosError OpenEntry(std::string_view name, uint8_t access, Handle& handle);
  DosError CreateFile(std::string_view name, Handle source, Handle& handle,
                      bool only_new);
  DosError BeginReplacementOf(std::string_view input, Handle read,
                              std::string_view name, Handle& handle,
                              ReplacementId& id);
  // on_source: the failure is the source's (its lock held elsewhere).
  DosError BeginOutputReplacementOf(std::string_view target, Handle examined,
                                    Handle source, std::string_view name,
                                    Handle& made, ReplacementId& id,
                                    bool& on_source);
  DosError CommitReplacementOf(ReplacementId id);
  DosError AbandonReplacementOf(ReplacementId id);
  DosError ReadFile(Handle handle, char* buffer, uint32_t count,
                    uint32_t& moved);
  DosError WriteFile(Handle handle, const char* buffer, uint32_t count,
                     uint32_t& moved);
  DosError CloseFile(Handle handle);
  DosError DeleteEntry(std::string_view name);
  DosError RenameEntry(std::string_view from, std::string_view to);

  // The host path a DOS name stands for: the entry, or the name a create
  // would give it; the DOS name itself when its directory is not there.
  std::string HostPathOf(std::string_view dos_name);
  // A DOS path in the full upper-case form the program makes of it;
  // empty for a form that depends on another drive's current directory.
  std::string FullDosKey(std::string_view dos) const;
  // Notes error as the last failure, on host_path; err is the system's
  // reason when it maps to error, else one is taken from error itself.
  // Without a reason, the failure before is forgotten all the same.
  DosError Noted(DosError error, const std::string& host_path, int err);
  DosError Failed(DosError error, std::string_view dos_name, int err);
  DosError FailedOn(DosError error, Handle handle, int err);
  // A call that opened handle on name: its name is kept for its failures.
  // A sharing violation of a file made from source is source's lock.
  DosError Named(DosError error, std::string_view name, Handle handle,
                 Handle source = 0);
  void ForgetFailure();
  DosError StandardFailed(DosError error, Handle handle, int err);

  std::unique_ptr<Impl> impl_;
  std::unordered_map<Handle, std::string> handle_names_;
  // The input's and the new file's DOS names of each replacement begun.
  std::unordered_map<ReplacementId, std::pair<std::string, std::string>>
      replacement_names_;
  DosError last_error_ = kOk;
  std::string last_reason_;
  std::string last_cause_;  // last_reason_ without its path
  // A failure on a DOS name gets its host path when its reason is asked
  // for: most failures (a file test's "no") are answers nobody reads.
  bool reason_pending_ = false;
  std::string failed_name_;
  int failed_errno_ = 0;
  bool failed_by_name_ = true;  // not on a handle already open
  // A standard handle's failure, and which of the two came last.
  DosError standard_error_ = kOk;
  std::string standard_reason_;
  std::string standard_cause_;
  uint64_t failure_seq_ = 0;
  uint64_t last_seq_ = 0;
  uint64_t standard_seq_ = 0;
  // The names typed on the command line, by the full DOS path made of
  // each: as host paths (relative ones from the working directory), and
  // the words themselves.
  std::unordered_map<std::string, std::pair<std::string, std::string>>
      typed_paths_;
  std::unique_ptr<StandardHandles> standard_;
  CountedText<127> tail_;
  std::vector<ListedName> listed_;
  std::unique_ptr<NameStream> names_stream_;
  std::string names_shown_;
  bool names_ended_ = false;
  // The keys of typed_paths_ the streamed names added since they were
  // last dealt with.
  std::vector<std::string> streamed_keys_;
  char switch_char_ = '/';
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_HOST_DOS_H_
