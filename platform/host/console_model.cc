/*
 * Follows in memory what written text does to a terminal line, and turns the bytes a terminal
 * sends into PC key codes. The output helpers work independently: one makes control characters
 * visible, one tracks the cursor column, one holds a line until a line feed releases it, and one
 * shortens repeated redraws. The tracker and the held line keep their state between calls, so
 * output may arrive in pieces. For input, DecodeKey takes one key from the front of the bytes,
 * passes ESC [ sequences to DecodeCsi, and both end in the small scan code functions.
 */
#include "platform/host/console_model.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zarnel::platform::host {

namespace {

constexpr uint8_t kEsc = 0x1b;

bool IsUtf8Continuation(uint8_t byte) { return byte >= 0x80 && byte < 0xc0; }

}  // namespace

namespace {

// The control characters the program writes as such.
constexpr bool IsOwnControl(uint8_t byte) {
  return byte == '\a' || byte == '\b' || byte == '\t' || byte == '\n' ||
         byte == '\r';
}

// Every byte written to the screen is looked up: one table look each.
constexpr auto kNeedsShowing = [] {
  std::array<bool, 256> show{};
  for (int b = 0; b < 0x20; ++b) show[b] = !IsOwnControl(uint8_t(b));
  show[0x7f] = true;
  return show;
}();

bool NeedsShowing(uint8_t byte) { return kNeedsShowing[byte]; }

}  // namespace

// Text with nothing to show comes back as the same view, uncopied. Otherwise the result points
// into scratch and holds only until scratch changes.
std::string_view ShowControls(std::string_view text, std::string& scratch) {
  size_t i = 0;
  while (i < text.size() && !NeedsShowing(static_cast<uint8_t>(text[i]))) ++i;
  if (i == text.size()) return text;
  scratch.assign(text.substr(0, i));
  for (; i < text.size(); ++i) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (NeedsShowing(byte)) {
      AppendCaretForm(scratch, byte);
    } else {
      scratch += text[i];
    }
  }
  return scratch;
}

// Columns count from 1. A character in the last column leaves the cursor there with the wrap
// pending, and only the next one moves down: at width 80, the 80th character stays at column 80
// and the 81st ends at column 2.
void ColumnTracker::Feed(std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<uint8_t>(c);
    switch (byte) {
      case '\n':
        if (!line_feed_returns_) break;
        [[fallthrough]];
      case '\r':
        column_ = 1;
        wrap_pending_ = false;
        break;
      case '\b':
        wrap_pending_ = false;
        if (column_ > 1) --column_;
        break;
      case '\t':
        wrap_pending_ = false;
        // Stops are at 1, 9, 17 and so on: column 10 gives (9 / 8 + 1) * 8 + 1 = 17. A tab never
        // goes past the last column or wraps.
        column_ = std::min(width_, ((column_ - 1) / 8 + 1) * 8 + 1);
        break;
      default:
        // Skipping continuation bytes makes a UTF-8 character count once, at its lead byte.
        if (byte < 0x20 || byte == 0x7f || IsUtf8Continuation(byte)) break;
        if (wrap_pending_) {
          column_ = 1;
          wrap_pending_ = false;
        }
        if (column_ < width_) {
          ++column_;
        } else {
          wrap_pending_ = true;
        }
    }
  }
  column_ = std::min(column_, width_);
}

// Positions count bytes from 0 and may lie beyond the end of line_. Text overwrites what is there
// and leaves the rest, so "abc\rX" holds "Xbc". Nothing reaches out before a line feed.
void ScreenLine::Write(std::string_view text, std::string& out) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A run of ordinary characters is put on the line at once.
    if (static_cast<uint8_t>(c) >= 0x20) {
      size_t end = i;
      while (end < text.size() && static_cast<uint8_t>(text[end]) >= 0x20)
        ++end;
      size_t n = end - i;
      // Blanks up to the write position, as a screen line holds.
      if (position_ + n > line_.size()) line_.resize(position_ + n, ' ');
      std::memcpy(line_.data() + position_, text.data() + i, n);
      position_ += n;
      i = end - 1;
      continue;
    }
    switch (static_cast<uint8_t>(c)) {
      case '\r':
        position_ = 0;
        break;
      case '\b':
        if (position_ > 0) --position_;
        break;
      case '\a':
        break;
      case '\t':
        position_ = (position_ / 8 + 1) * 8;
        break;
      case '\n': {
        size_t end = line_.find_last_not_of(' ');
        if (end != std::string::npos) out.append(line_, 0, end + 1);
        out += '\n';
        line_.clear();  // the position stays: a line feed only goes down
        break;
      }
      // Any other control character takes up one cell, like a printable one.
      default:
        if (position_ < line_.size()) {
          line_[position_] = c;
        } else {
          line_.append(position_ - line_.size(), ' ');
          line_ += c;
        }
        ++position_;
    }
  }
}

void ScreenLine::ClearToEnd() {
  if (position_ < line_.size()) line_.resize(position_);
}

// Returns to the left edge, writes the line again and moves to the write position: "abc" at
// position 1 gives "\rabc\b\b". A position past the end is reached with blanks instead.
std::string ScreenLine::Redraw() const {
  std::string text = "\r" + line_;
  if (position_ < line_.size()) {
    text.append(line_.size() - position_, '\b');
  } else {
    text.append(position_ - line_.size(), ' ');
  }
  return text;
}

std::string ScreenLine::Pending() const {
  size_t end = line_.find_last_not_of(' ');
  return end == std::string::npos ? std::string() : line_.substr(0, end + 1);
}

namespace {

constexpr int kF1 = 59;

// Scan codes of the keys with Ctrl, where the keyboard has one.
int NavigationKey(int scan, int modifiers) {
  // The modifier bits are 1 for Shift, 2 for Alt and 4 for Ctrl. Up and Down have no Ctrl code
  // here and keep their plain one.
  if ((modifiers & 4) == 0) return scan;
  switch (scan) {
    case 71:
      return 119;  // Home
    case 79:
      return 117;  // End
    case 73:
      return 132;  // PgUp
    case 81:
      return 118;  // PgDn
    case 75:
      return 115;  // Left
    case 77:
      return 116;  // Right
    default:
      return scan;
  }
}

// index 0 for F1 up to 11 for F12.
int FunctionKey(int index, int modifiers) {
  // F11 and F12 have a code range of their own, so Ctrl-F12 is 134 + 4 = 138. With several
  // modifiers held, Ctrl wins over Alt, and Alt over Shift.
  if (index >= 10) {
    int base = 133 + (index - 10);
    if (modifiers & 4) return base + 4;
    if (modifiers & 2) return base + 6;
    if (modifiers & 1) return base + 2;
    return base;
  }
  if (modifiers & 4) return 94 + index;
  if (modifiers & 2) return 104 + index;
  if (modifiers & 1) return 84 + index;
  return kF1 + index;
}

// The key of a final letter, shared by CSI and SS3 forms; -1 for none.
int LetterKey(char final, int modifiers) {
  // 'R' is left out because after ESC [ it ends a cursor report; DecodeKey handles the ESC O form
  // itself.
  switch (final) {
    case 'A':
      return NavigationKey(72, modifiers);
    case 'B':
      return NavigationKey(80, modifiers);
    case 'C':
      return NavigationKey(77, modifiers);
    case 'D':
      return NavigationKey(75, modifiers);
    case 'H':
      return NavigationKey(71, modifiers);
    case 'F':
      return NavigationKey(79, modifiers);
    case 'P':
      return FunctionKey(0, modifiers);
    case 'Q':
      return FunctionKey(1, modifiers);
    case 'S':
      return FunctionKey(3, modifiers);
    default:
      return -1;
  }
}

// The key of "ESC [ n ~".
int TildeKey(int n, int modifiers) {
  // The numbers skip 16 and 22, so the amount subtracted grows by one after each gap: 15 gives
  // index 4 (F5), 17 gives 5 (F6), 23 gives 10 (F11).
  switch (n) {
    case 1:
    case 7:
      return NavigationKey(71, modifiers);  // Home
    case 4:
    case 8:
      return NavigationKey(79, modifiers);  // End
    case 2:
      return 82;  // Ins
    case 3:
      return 83;  // Del
    case 5:
      return NavigationKey(73, modifiers);  // PgUp
    case 6:
      return NavigationKey(81, modifiers);  // PgDn
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return FunctionKey(n - 11, modifiers);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return FunctionKey(n - 12, modifiers);
    case 23:
    case 24:
      return FunctionKey(n - 13, modifiers);
    default:
      return -1;
  }
}

DecodedKey Plain(size_t used, uint8_t code) {
  DecodedKey key;
  key.used = used;
  key.count = 1;
  key.code[0] = code;
  return key;
}

DecodedKey Extended(size_t used, int scan) {
  DecodedKey key;
  key.used = used;
  if (scan < 0) return key;  // a sequence we do not know: dropped
  key.count = 2;
  key.code[1] = static_cast<uint8_t>(scan);
  return key;
}

// An escape sequence that cannot finish, or may finish later.
DecodedKey Unfinished(bool complete) {
  // Once complete is set, ESC counts as a key by itself and the bytes after it are left to be
  // decoded next.
  return complete ? Plain(1, kEsc) : DecodedKey{};
}

DecodedKey DecodeCsi(std::string_view bytes, bool complete) {
  // bytes starts with ESC [.
  if (bytes.size() > 2 && bytes[2] == '[') {  // F1..F5 of the Linux console
    if (bytes.size() < 4) return Unfinished(complete);
    char c = bytes[3];
    return Extended(4, c >= 'A' && c <= 'E' ? FunctionKey(c - 'A', 0) : -1);
  }
  int numbers[2] = {0, 0};
  int count = 0;
  bool other_parameters = false;
  for (size_t i = 2; i < bytes.size(); ++i) {
    auto c = static_cast<uint8_t>(bytes[i]);
    if (c >= '0' && c <= '9') {
      if (count == 0) count = 1;
      if (count <= 2) {
        int& n = numbers[count - 1];
        // The cap keeps a long run of digits from overflowing the int.
        n = std::min(n * 10 + (c - '0'), 10000);
      }
    } else if (c == ';') {
      // A leading ';' means the first number was omitted: it stays 0 and the digits that follow go
      // to the second.
      count = count == 0 ? 2 : count + 1;
    } else if (c >= 0x20 && c < 0x40) {
      other_parameters = true;
    } else if (c >= 0x40 && c < 0x7f) {
      size_t used = i + 1;
      if (other_parameters) return Extended(used, -1);
      // The second number is the modifier bits plus one: "ESC [ 1 ; 5 C" gives 4, Ctrl, and so 116
      // for Ctrl-Right.
      int modifiers = numbers[1] > 1 ? numbers[1] - 1 : 0;
      if (c == '~') return Extended(used, TildeKey(numbers[0], modifiers));
      if (c == 'Z') return Extended(used, 15);  // Shift-Tab
      if (c == 'R') return Extended(used, -1);  // a cursor report
      return Extended(used, LetterKey(static_cast<char>(c), modifiers));
    } else {
      return Plain(1, kEsc);  // not a sequence after all
    }
  }
  return Unfinished(complete);
}

}  // namespace

// Decodes one key; used tells how many bytes it took. Line feed becomes Enter (13) and 0x7f
// becomes Backspace (8).
DecodedKey DecodeKey(std::string_view bytes, bool complete) {
  if (bytes.empty()) return {};
  auto first = static_cast<uint8_t>(bytes[0]);
  if (first != kEsc) {
    if (first == '\n') return Plain(1, 13);
    if (first == 0x7f) return Plain(1, 8);
    return Plain(1, first);
  }
  if (bytes.size() < 2) return Unfinished(complete);
  if (bytes[1] == '[') return DecodeCsi(bytes, complete);
  if (bytes[1] == 'O') {
    if (bytes.size() < 3) return Unfinished(complete);
    char c = bytes[2];
    if (c == 'M') return Plain(3, 13);  // keypad Enter
    if (c == 'R') return Extended(3, FunctionKey(2, 0));
    return Extended(3, LetterKey(c, 0));
  }
  // ESC before any other byte is the Esc key, and that byte becomes the next key.
  return Plain(1, kEsc);
}

// Cuts repeated redraws of the last line to one with the same final screen. "10%\r20%\r30%\r5%"
// becomes "10%\r5%%\r5%": the middle part is what the overwrites leave, the last puts the cursor
// where it would have ended.
std::string CollapseOverwrites(std::string_view text, int width) {
  size_t lf = text.rfind('\n');
  size_t line = lf == std::string_view::npos ? 0 : lf + 1;
  size_t first_cr = text.find('\r', line);
  if (first_cr == std::string_view::npos) return std::string(text);
  std::string_view runs = text.substr(first_cr);
  for (char c : runs) {
    // Beyond printable ASCII, a byte need not be one column, so such text is returned unchanged.
    if (c != '\r' && (c < 0x20 || c > 0x7E)) return std::string(text);
  }
  std::string cover;
  std::string_view last;
  int count = 0;
  size_t at = 0;
  while (at < runs.size()) {
    size_t next = runs.find('\r', at + 1);
    if (next == std::string_view::npos) next = runs.size();
    last = runs.substr(at + 1, next - at - 1);
    // A run that fills the width could wrap, and a return would then start on another row.
    if (static_cast<int>(last.size()) >= width) return std::string(text);
    if (cover.size() < last.size()) cover.resize(last.size());
    cover.replace(0, last.size(), last);
    ++count;
    at = next;
  }
  if (count < 3) return std::string(text);
  std::string out(text.substr(0, first_cr));
  out += '\r';
  out += cover;
  // The cover ran past the last run, so that run is written again to place the cursor after it.
  if (cover.size() > last.size()) {
    out += '\r';
    out += last;
  }
  return out;
}

}  // namespace zarnel::platform::host
