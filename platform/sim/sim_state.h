#ifndef ZARNEL_PLATFORM_SIM_SIM_STATE_H_
#define ZARNEL_PLATFORM_SIM_SIM_STATE_H_

// The simulated machine's insides, shared by its source files only.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace zarnel::platform::sim {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr uint8_t kNormalAttr = 0x07;
constexpr uint8_t kHighIntensityAttr = 0x08;
constexpr uint32_t kDayHundredths = 24u * 60 * 60 * 100;

struct Cell {
  char ch = ' ';
  uint8_t attr = kNormalAttr;
};

// One queued keyboard event: a code, or the Ctrl-Break marker.
struct KeyEvent {
  bool brk = false;
  uint8_t code = 0;
};

// A directory entry. Directories hold their children in slot order; a
// null slot is a deleted entry that the next new entry takes.
struct Node {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  uint32_t stamp = 0;
  std::string data;
  std::vector<std::shared_ptr<Node>> children;

  bool IsDirectory() const { return (attr & kAttrDirectory) != 0; }
};

struct Drive {
  std::shared_ptr<Node> root;
  std::vector<std::string> cwd;  // components from the root
  bool write_protected = false;
  bool not_ready = false;
  int64_t full_after = -1;  // bytes the drive takes in all; -1: no limit
  int64_t written = 0;
};

enum class OpenKind { kFile, kNul, kCon };

struct OpenFile {
  OpenKind kind = OpenKind::kFile;
  std::shared_ptr<Node> node;
  char drive = 'C';
  uint8_t access = 0;
  int64_t pos = 0;
  std::string path;  // full DOS path at open, for FailCloseOf
  bool written = false;
  bool stamp_set = false;
};

// A replacement begun: the input as it was when it began, and the new file.
struct Replacement {
  std::string input;  // full DOS paths
  std::string made;
  std::shared_ptr<Node> node;
  std::string data;
  uint32_t stamp = 0;
  bool output = false;  // of an output, not the input read
};

struct SimMachine::State {
  // DOS.
  DosVersion version{5, 0};
  char switch_char = '/';
  std::string tail;
  std::vector<ListedName> listed;
  uint32_t clock = 12u * 60 * 60 * 100;  // hundredths since midnight
  uint32_t clock_step = 0;
  size_t heap_size = 600000;
  bool bios_output = false;

  // Standard handles.
  HandleKind stdin_kind = HandleKind::kConsole;
  std::string stdin_data;
  size_t stdin_pos = 0;
  HandleKind stdout_kind = HandleKind::kConsole;
  std::string stdout_bytes;
  int64_t stdout_limit = -1;

  // Screen.
  std::array<std::array<Cell, kColumns>, kRows> cells{};
  int row = 0;
  int col = 0;  // 0-based
  uint8_t attr = kNormalAttr;
  int bells = 0;
  std::string log;
  int writes_before_break = -1;  // -1: no break planned

  // Keyboard.
  std::deque<KeyEvent> keys;
  bool break_flag = false;

  // File system.
  std::map<char, Drive> drives;
  char current_drive = 'C';
  std::map<Handle, OpenFile> handles;
  std::map<std::string, DosError> close_failures;
  std::map<ReplacementId, Replacement> replacements;
  ReplacementId next_replacement = 1;

  void Put(char c);
  void LineFeed();
  void ScreenWrite(std::string_view text);
  uint8_t ReadKey();
  bool KeyPending();
  uint32_t ConsoleRead(char* buffer, uint32_t count);

  // Handles 0 to 4.
  DosError StdInfo(Handle handle, uint16_t& info);
  DosError StdRead(Handle handle, char* buffer, uint32_t count,
                   uint32_t& moved);
  DosError StdWrite(Handle handle, const char* buffer, uint32_t count,
                    uint32_t& moved);
};

}  // namespace zarnel::platform::sim

#endif  // ZARNEL_PLATFORM_SIM_SIM_STATE_H_
