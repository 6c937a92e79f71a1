#ifndef ZARNEL_PLATFORM_SIM_SIM_MACHINE_H_
#define ZARNEL_PLATFORM_SIM_SIM_MACHINE_H_

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_codes.h"
#include "platform/machine.h"

namespace zarnel::platform::sim {

// The date of every file the machine creates (1 January 2025); the time
// is the clock's.
constexpr uint16_t kCreateDate = (45 << 9) | (1 << 5) | 1;

// What a standard handle is connected to.
enum class HandleKind {
  kConsole,    // keyboard / screen
  kFile,       // a redirection to a disk file (or a DOS pipe)
  kNul,        // the NUL device
  kDevice,     // another character device (a printer)
  kUnaskable,  // device information is refused
};

// A deterministic DOS machine for tests. Its file system holds drives with
// trees of 8.3 entries; paths given to the set-up calls are full DOS paths
// such as "C:\TXT\A.TXT" (any case). A set-up call that cannot be done (no
// such drive, a file in the way) throws std::invalid_argument.
//
// As DOS: a directory lists its entries in the order of their slots, and a
// new entry takes the slot of the first deleted one; a rename within a
// directory keeps the slot. Searches list "." and ".." first in every
// subdirectory (List does not), and give error 18 when nothing (more)
// matches. A volume label is an entry added with kAttrVolume. A written
// file takes the clock's time at its close unless SetStamp was called.
// FileSize leaves the file position where it is. Drive faults count from
// the call that sets them.
class SimMachine : public Machine, public DosServices, public ScreenKeyboard {
 public:
  SimMachine();
  ~SimMachine() override;

  // --- set-up ---
  void SetVersion(uint8_t major, uint8_t minor);
  void SetSwitchChar(char c);
  void SetCommandTail(std::string_view tail);  // as DOS stores it
  // The names beside the command tail (full DOS paths or as typed).
  void SetListedNames(std::vector<ListedName> names);
  void SetClock(ClockReading t);
  void SetClockStep(uint32_t hundredths);  // added after every reading
  void SetHeapSize(size_t bytes);
  void SetCursorColumn(int column);  // at start, counted from 1
  void SetStdin(HandleKind kind, std::string data = {});
  void SetStdout(HandleKind kind);
  // Standard output (a file) accepts this many bytes, then writes short.
  void SetStdoutLimit(int64_t bytes);

  // --- screen ---
  std::vector<std::string> ScreenLines() const;  // 25 rows, right-trimmed
  // The rows up to the last non-empty one, joined with '\n'.
  std::string ScreenText() const;
  uint8_t AttributeAt(int row, int column) const;  // 0-based
  int CursorRow() const;                           // 0-based
  int BellCount() const;
  // Every character sent to the screen, control characters included.
  const std::string& ScreenLog() const;
  bool BiosOutput() const;  // UseBiosOutput was called

  // --- keyboard ---
  void TypeKeys(std::string_view keys);
  void TypeExtendedKey(uint8_t scan_code);
  // Ctrl-Break when the keyboard reaches this point of the queue.
  void QueueBreak();
  // Ctrl-Break after this many more screen writes (0: at once).
  void BreakAfterWrites(int writes);

  // --- what reached the standard handles ---
  const std::string& StdoutBytes() const;

  // --- file system ---
  void AddDrive(char letter);
  void SetCurrentDrive(char letter);
  void SetCurrentDirectory(char letter, std::string_view dir);  // "\TXT"
  void AddDirectory(std::string_view path, uint8_t attr = kAttrDirectory);
  void AddFile(std::string_view path, std::string contents,
               uint8_t attr = kAttrArchive, uint32_t stamp = 0x5A8C6000);
  bool Exists(std::string_view path) const;
  std::string Contents(std::string_view path) const;
  uint8_t Attributes(std::string_view path) const;
  uint32_t Stamp(std::string_view path) const;
  std::vector<std::string> List(std::string_view dir) const;  // dir order
  int OpenHandles() const;  // file handles above 4 still open

  // --- faults ---
  void SetDiskFullAfter(char drive, int64_t bytes);  // bytes written in all
  void SetWriteProtected(char drive, bool on);
  void SetNotReady(char drive, bool on);
  void FailCloseOf(std::string_view path, DosError error);

  // --- Machine ---
  DosServices& Dos() override { return *this; }
  ScreenKeyboard& Screen() override { return *this; }
  size_t HeapSize() override;

  // --- DosServices ---
  DosVersion Version() override;
  DosError DeviceInfo(Handle handle, uint16_t& info) override;
  char SwitchChar() override;
  ClockReading Clock() override;
  CountedText<127> CommandTail() override;
  const std::vector<ListedName>& ListedNames() override;
  uint8_t CurrentDrive() override;
  DosError CurrentDirectory(uint8_t drive, CountedText<64>& dir) override;
  DosError FindFirst(std::string_view pattern, uint8_t attr_mask,
                     SearchRecord& search) override;
  DosError FindNext(SearchRecord& search) override;
  DosError Open(std::string_view name, uint8_t access, Handle& handle) override;
  DosError Create(std::string_view name, Handle& handle) override;
  DosError CreateNew(std::string_view name, Handle& handle) override;
  DosError Read(Handle handle, char* buffer, uint32_t count,
                uint32_t& moved) override;
  DosError Write(Handle handle, const char* buffer, uint32_t count,
                 uint32_t& moved) override;
  DosError Close(Handle handle) override;
  DosError FileSize(Handle handle, int64_t& size) override;
  DosError GetStamp(Handle handle, uint32_t& stamp) override;
  DosError SetStamp(Handle handle, uint32_t stamp) override;
  DosError Delete(std::string_view name) override;
  DosError Rename(std::string_view from, std::string_view to) override;
  // The DOS rule: the input is deleted, then the new file renamed.
  DosError BeginReplacement(std::string_view input, Handle read,
                            std::string_view name, Handle& made,
                            ReplacementId& id) override;
  DosError BeginOutputReplacement(std::string_view target, Handle examined,
                                  Handle source, std::string_view name,
                                  Handle& made, ReplacementId& id) override;
  DosError CommitReplacement(ReplacementId id) override;
  DosError AbandonReplacement(ReplacementId id) override;
  // Each at its turn, as DOS does.
  std::unique_ptr<AheadConversions> ConvertAhead(const PureConversion& pure,
                                                 int jobs) override;

  // --- ScreenKeyboard ---
  void Write(std::string_view text) override;
  void SetHighIntensity() override;
  void SetNormalAttribute() override;
  int CursorColumn() override;
  void ClearToEndOfLine() override;
  void UseBiosOutput() override;
  bool KeyPending() override;
  uint8_t ReadKey() override;
  void DiscardKeys() override;
  bool BreakRequested() override;

  struct State;  // the implementation's

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zarnel::platform::sim

#endif  // ZARNEL_PLATFORM_SIM_SIM_MACHINE_H_
