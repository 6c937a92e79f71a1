/*
 * Keeps a text screen, a queue of typed keys, a clock and the standard handles in memory, so a
 * test can script input and inspect output. The public methods set up or read one shared State,
 * which does the real work. Console traffic on the standard handles meets the direct screen and
 * keyboard calls there: both print through ScreenWrite and take keys from the same queue. A break
 * can come from a queued marker, an exhausted queue or a count of writes; each raises one flag,
 * which the program polls through BreakRequested.
 */
#include "platform/sim/sim_machine.h"

#include <algorithm>

#include "platform/dos_devices.h"
#include "platform/sim/sim_state.h"

namespace zarnel::platform::sim {
namespace {

std::string RightTrimmed(const std::array<Cell, kColumns>& row) {
  std::string line;
  for (const Cell& cell : row) line += cell.ch;
  size_t end = line.find_last_not_of(' ');
  // An all-blank row gives npos, which must become length 0.
  line.resize(end == std::string::npos ? 0 : end + 1);
  return line;
}

}  // namespace

// --- screen and keyboard ---

void SimMachine::State::LineFeed() {
  if (++row < kRows) return;
  row = kRows - 1;
  // Scrolling moves rows 1 to 24 up by one and blanks the last, in the normal attribute whatever
  // the current one is. The cursor stays on row 24, so row remains a valid index.
  std::move(cells.begin() + 1, cells.end(), cells.begin());
  cells[kRows - 1].fill(Cell{});
}

void SimMachine::State::Put(char c) {
  // Logged before the switch, so bells and cursor moves appear in the log although they leave no
  // cell behind.
  log += c;
  switch (c) {
    case 7:
      ++bells;
      return;
    case 8:
      // Backspace only moves the cursor; the character under it stays until overwritten.
      if (col > 0) --col;
      return;
    case 13:
      col = 0;
      return;
    case 10:
      LineFeed();
      return;
    default:
      cells[row][col] = Cell{c, attr};
      // Wraps as soon as column 79 is filled, so col is always a valid index. A full 80-character
      // line followed by CR LF therefore leaves an empty row below it.
      if (++col == kColumns) {
        col = 0;
        LineFeed();
      }
  }
}

void SimMachine::State::ScreenWrite(std::string_view text) {
  for (char c : text) Put(c);
  // Counts calls, not characters, and raises the flag after the text is on the screen. With a
  // count of 1, the next write still appears in full.
  if (writes_before_break > 0 && --writes_before_break == 0) {
    break_flag = true;
    writes_before_break = -1;
  }
}

bool SimMachine::State::KeyPending() {
  // A break marker at the front is reached: the keys before it are gone.
  while (!keys.empty() && keys.front().brk) {
    break_flag = true;
    keys.pop_front();
  }
  return !keys.empty();
}

// A result of 0 is either a break or the first half of an extended key; the break flag tells them
// apart.
uint8_t SimMachine::State::ReadKey() {
  if (keys.empty() || keys.front().brk) {
    // Nobody will type more: end the wait as Ctrl-Break does.
    break_flag = true;
    if (!keys.empty()) keys.pop_front();
    return 0;
  }
  uint8_t code = keys.front().code;
  keys.pop_front();
  return code;
}

// --- standard handles ---

DosError SimMachine::State::StdInfo(Handle handle, uint16_t& info) {
  HandleKind kind = HandleKind::kConsole;
  if (handle == 0) kind = stdin_kind;
  if (handle == 1) kind = stdout_kind;
  // Handle 2 and any handle not named here keep the console default.
  if (handle == 3 || handle == 4) kind = HandleKind::kDevice;
  switch (kind) {
    case HandleKind::kConsole:
      info = kDevConsole;
      return kOk;
    case HandleKind::kFile:
      info = kFileOnDriveCInfo;
      return kOk;
    case HandleKind::kNul:
      info = kNulInfo;
      return kOk;
    case HandleKind::kDevice:
      info = kOtherDeviceInfo;
      return kOk;
    case HandleKind::kUnaskable:
      break;
  }
  return kInvalidHandle;
}

uint32_t SimMachine::State::ConsoleRead(char* buffer, uint32_t count) {
  if (count == 0) return 0;
  // KeyPending has already removed leading break markers, so here the queue is empty and ReadKey
  // returns at once instead of waiting.
  if (!KeyPending()) {
    ReadKey();  // sets the break flag
    return 0;
  }
  uint32_t moved = 0;
  while (moved < count && KeyPending()) buffer[moved++] = ReadKey();
  return moved;
}

DosError SimMachine::State::StdRead(Handle handle, char* buffer, uint32_t count,
                                    uint32_t& moved) {
  moved = 0;
  if (handle != 0) return kOk;  // nothing comes from the others
  switch (stdin_kind) {
    case HandleKind::kConsole:
      moved = ConsoleRead(buffer, count);
      return kOk;
    case HandleKind::kNul:
      return kOk;
    // Every other kind reads from the prepared data. With 10 bytes, position 8 and count 5, this
    // moves 2 bytes; the next read moves 0, which is end of file.
    default:
      moved = static_cast<uint32_t>(
          std::min<size_t>(count, stdin_data.size() - stdin_pos));
      std::copy_n(stdin_data.data() + stdin_pos, moved, buffer);
      stdin_pos += moved;
      return kOk;
  }
}

DosError SimMachine::State::StdWrite(Handle handle, const char* buffer,
                                     uint32_t count, uint32_t& moved) {
  // Preset to the full count, so the console and discarded writes report complete success.
  moved = count;
  HandleKind kind = HandleKind::kConsole;
  if (handle == 0) kind = stdin_kind;
  if (handle == 1) kind = stdout_kind;
  if (handle == 3 || handle == 4) kind = HandleKind::kNul;
  switch (kind) {
    case HandleKind::kConsole:
      ScreenWrite(std::string_view(buffer, count));
      return kOk;
    case HandleKind::kNul:
      return kOk;
    default:
      break;
  }
  if (handle != 1) return kOk;  // writes to a redirected input vanish
  if (stdout_limit >= 0) {
    // With a limit of 10 and 8 bytes stored, a write of 5 moves 2 and still returns kOk; callers
    // must compare moved with count to notice. The lower bound of 0 covers a limit set below what
    // is already stored.
    int64_t room = std::max<int64_t>(
        0, stdout_limit - static_cast<int64_t>(stdout_bytes.size()));
    moved = static_cast<uint32_t>(std::min<int64_t>(count, room));
  }
  stdout_bytes.append(buffer, moved);
  return kOk;
}

// --- the machine ---

SimMachine::SimMachine() : state_(std::make_unique<State>()) { AddDrive('C'); }

// Defined here because unique_ptr needs the complete State to delete it, and the class header only
// declares that type.
SimMachine::~SimMachine() = default;

void SimMachine::SetVersion(uint8_t major, uint8_t minor) {
  state_->version = DosVersion{major, minor};
}
void SimMachine::SetSwitchChar(char c) { state_->switch_char = c; }
void SimMachine::SetCommandTail(std::string_view tail) {
  state_->tail = std::string(tail);
}

void SimMachine::SetListedNames(std::vector<ListedName> names) {
  state_->listed = std::move(names);
}
void SimMachine::SetClock(ClockReading t) {
  state_->clock =
      ((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths;
  // Keeps the clock below one day, so 24:00 becomes midnight.
  state_->clock %= kDayHundredths;
}
void SimMachine::SetClockStep(uint32_t hundredths) {
  state_->clock_step = hundredths;
}
void SimMachine::SetHeapSize(size_t bytes) { state_->heap_size = bytes; }
void SimMachine::SetCursorColumn(int column) {
  // Also returns the cursor to the top row.
  state_->row = 0;
  state_->col = std::clamp(column, 1, kColumns) - 1;
}
void SimMachine::SetStdin(HandleKind kind, std::string data) {
  state_->stdin_kind = kind;
  state_->stdin_data = std::move(data);
  // The position must never exceed the data size, since StdRead subtracts them unsigned; new data
  // therefore starts from 0.
  state_->stdin_pos = 0;
}
void SimMachine::SetStdout(HandleKind kind) { state_->stdout_kind = kind; }
void SimMachine::SetStdoutLimit(int64_t bytes) { state_->stdout_limit = bytes; }

std::vector<std::string> SimMachine::ScreenLines() const {
  std::vector<std::string> lines;
  for (const auto& row : state_->cells) lines.push_back(RightTrimmed(row));
  return lines;
}

std::string SimMachine::ScreenText() const {
  // Only trailing empty rows go; empty rows between text remain as blank lines.
  std::vector<std::string> lines = ScreenLines();
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

uint8_t SimMachine::AttributeAt(int row, int column) const {
  // Checked access: a row or column off the screen throws std::out_of_range.
  return state_->cells.at(row).at(column).attr;
}
int SimMachine::CursorRow() const { return state_->row; }
int SimMachine::BellCount() const { return state_->bells; }
const std::string& SimMachine::ScreenLog() const { return state_->log; }
bool SimMachine::BiosOutput() const { return state_->bios_output; }

void SimMachine::TypeKeys(std::string_view keys) {
  for (char c : keys)
    state_->keys.push_back(KeyEvent{false, static_cast<uint8_t>(c)});
}
void SimMachine::TypeExtendedKey(uint8_t scan_code) {
  // The program sees two reads, 0 and then the scan code.
  state_->keys.push_back(KeyEvent{false, 0});
  state_->keys.push_back(KeyEvent{false, scan_code});
}
void SimMachine::QueueBreak() { state_->keys.push_back(KeyEvent{true, 0}); }
void SimMachine::BreakAfterWrites(int writes) {
  if (writes <= 0) {
    state_->break_flag = true;
    // Cancels any count still running, so it cannot raise a second break later.
    state_->writes_before_break = -1;
  } else {
    state_->writes_before_break = writes;
  }
}

const std::string& SimMachine::StdoutBytes() const {
  return state_->stdout_bytes;
}

DosVersion SimMachine::Version() { return state_->version; }
char SimMachine::SwitchChar() { return state_->switch_char; }

ClockReading SimMachine::Clock() {
  uint32_t t = state_->clock;
  // The reading returned is the time before the step. A total of 4503000 hundredths splits into
  // 12:30:30.00.
  state_->clock = (t + state_->clock_step) % kDayHundredths;
  ClockReading tod;
  tod.hundredths = static_cast<uint16_t>(t % 100);
  tod.second = static_cast<uint16_t>(t / 100 % 60);
  tod.minute = static_cast<uint16_t>(t / 6000 % 60);
  tod.hour = static_cast<uint16_t>(t / 360000);
  return tod;
}

CountedText<127> SimMachine::CommandTail() {
  return CountedText<127>(state_->tail);
}

const std::vector<ListedName>& SimMachine::ListedNames() {
  return state_->listed;
}

void SimMachine::Write(std::string_view text) { state_->ScreenWrite(text); }
// Adds the intensity bit to the current attribute, turning 0x07 into 0x0F; only characters written
// later are affected.
void SimMachine::SetHighIntensity() { state_->attr |= kHighIntensityAttr; }
void SimMachine::SetNormalAttribute() { state_->attr = kNormalAttr; }
int SimMachine::CursorColumn() { return state_->col + 1; }
void SimMachine::ClearToEndOfLine() {
  auto& row = state_->cells[state_->row];
  // Blanks from the cursor onwards in the normal attribute, without moving the cursor.
  std::fill(row.begin() + state_->col, row.end(), Cell{});
}
void SimMachine::UseBiosOutput() { state_->bios_output = true; }
bool SimMachine::KeyPending() { return state_->KeyPending(); }
uint8_t SimMachine::ReadKey() { return state_->ReadKey(); }
// Queued break markers are dropped too, without raising the flag.
void SimMachine::DiscardKeys() { state_->keys.clear(); }
// Looks only at the flag: a marker still in the queue goes unnoticed until KeyPending or ReadKey
// reaches it.
bool SimMachine::BreakRequested() { return state_->break_flag; }
size_t SimMachine::HeapSize() { return state_->heap_size; }

}  // namespace zarnel::platform::sim
