#include "app/strip_conversion.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/strip_kernel.h"
#include "platform/console.h"
#include "platform/runtime.h"

namespace zarnel::app {

using platform::CheckIo;
using platform::TextStream;

namespace {

constexpr int64_t kReportEvery = 1024;

void OpenOwnConsole(TextStream& console) {
  platform::BindConsole(console);
  platform::OpenWrite(console);
  CheckIo();
}

// A carriage return and the count: the screen shows the latest of them.
void ReportCount(TextStream& console, int64_t counter) {
  // Quiet, a break (or an ending signal) is still looked at as often.
  if (platform::CurrentRun().quiet) return platform::WatchBreak();
  platform::WriteCount(console, counter);
  CheckIo();
}

// n bytes at src into out's buffer without strip, a piece that fits the
// buffer at a time; after_piece(m) follows each piece of m bytes, before
// the buffer is next written out.
template <typename AfterPiece>
void CopyStripped(const char* src, size_t n, TextStream& out, char strip,
                  AfterPiece after_piece) {
  if (n == 0) return;
  if (!platform::WritableOrFail(out)) CheckIo();
  while (n > 0) {
    if (out.pos == out.capacity) {
      platform::WriteOut(out);
      CheckIo();
    }
    size_t m = std::min<size_t>(n, out.capacity - out.pos);
    out.pos = static_cast<uint16_t>(
        out.pos + StripBlock(src, m, out.buffer + out.pos, strip));
    after_piece(m);
    src += m;
    n -= m;
  }
}

void CopyStripped(const char* src, size_t n, TextStream& out, char strip) {
  CopyStripped(src, n, out, strip, [](size_t) {});
}

// Copies n 16-bit code units without those equal to the unit drop (its two
// bytes in the text's order); returns the bytes written.
size_t StripUnits(const char* src, size_t n, char* dst, const char drop[2]) {
  char* d = dst;
  for (size_t i = 0; i < n; ++i, src += 2) {
    d[0] = src[0];
    d[1] = src[1];
    d += (src[0] == drop[0] && src[1] == drop[1]) ? 0 : 2;
  }
  return d - dst;
}

void PutUnit(TextStream& out, char a, char b) {
  platform::PutChar(out, a);
  platform::PutChar(out, b);
}

constexpr auto kCtrlZRun = [] {
  std::array<char, kReportEvery> run{};
  run.fill(platform::kCtrlZ);
  return run;
}();

enum class TextKind : uint8_t { kUndecided, kBytes, kUtf16 };

// True when what is written to s appears on the screen: the console, or a
// device that is the console's output (CON).
bool ShowsOnScreen(TextStream& s) {
  if (s.binding == platform::StreamBinding::kConsole) return true;
  if (!s.character) return false;
  uint16_t info = 0;
  return platform::Dos().DeviceInfo(s.handle, info) == platform::kOk &&
         (info & platform::kDevConsoleOut) != 0;
}

// What reaches the output of one conversion: the bytes read, counted, with
// the running count at every 1024th and the strip character left out. A
// text that starts with a UTF-16 byte order mark loses whole code units
// instead of bytes, so its characters stay whole.
class Sink {
 public:
  // plain: every byte is data, no mark looked for.
  Sink(TextStream& output, char strip, bool plain)
      : out_(output), strip_(strip), on_screen_(ShowsOnScreen(output)) {
    if (plain) kind_ = TextKind::kBytes;
    OpenOwnConsole(console_);
  }

  int64_t counter() const { return counter_; }
  bool decided() const { return kind_ != TextKind::kUndecided; }
  bool utf16() const { return kind_ == TextKind::kUtf16; }

  // One byte, as the one-character loop takes it.
  void Take(char c) {
    ++counter_;
    if (counter_ % kReportEvery == 0) Report(counter_);
    if (!decided()) {
      head_[counter_ - 1] = c;
      if (counter_ == 2) Decide();
    } else if (utf16()) {
      if (!carry_) {
        carry_ = true;
        carried_ = c;
        return;
      }
      carry_ = false;
      if (carried_ != drop_[0] || c != drop_[1]) {
        if (!platform::WritableOrFail(out_)) CheckIo();
        PutUnit(out_, carried_, c);
        line_open_ = true;  // a code unit leaves the line open
        platform::EndWrite(out_);
        CheckIo();
      }
    } else if (c != strip_) {
      PutOne(c);
    }
  }

  // n bytes at src, the same as n calls of Take. Each run up to a report
  // boundary is one write, so a device sees its characters at the end of
  // the run, and the report comes before the character that reaches it.
  void Pass(const char* src, int64_t n) {
    while (n > 0 && !decided()) {
      Take(*src++);
      --n;
    }
    if (kind_ == TextKind::kBytes && !out_.device && n > 0) {
      // Nobody sees when a file, a pipe or NUL gets its characters, only
      // the reports on the screen: each piece that fits the buffer goes
      // through the kernel in one call, and its reports follow in order,
      // each before the buffer is next written out, as one at a time.
      CopyStripped(src, size_t(n), out_, strip_, [&](size_t m) {
        int64_t next = (counter_ / kReportEvery + 1) * kReportEvery;
        counter_ += int64_t(m);
        for (; next <= counter_; next += kReportEvery) Report(next);
      });
      return;
    }
    while (n > 0) {
      int64_t m = std::min(n, kReportEvery - counter_ % kReportEvery);
      bool boundary = (counter_ + m) % kReportEvery == 0;
      Copy(src, boundary ? m - 1 : m);
      counter_ += m;
      if (boundary) {
        platform::EndWrite(out_);  // a device shows them before the report
        CheckIo();
        Report(counter_);
        Copy(src + m - 1, 1);
      }
      platform::EndWrite(out_);
      CheckIo();
      src += m;
      n -= m;
    }
  }

  void PassCtrlZ(int64_t n) {
    for (; n > 0; n -= kReportEvery) {
      Pass(kCtrlZRun.data(), std::min(n, kReportEvery));
    }
  }

  // A text of one byte was never told apart; half a code unit at the end is
  // kept as it is.
  void Finish() {
    if (!decided() && counter_ == 1) {
      kind_ = TextKind::kBytes;
      if (head_[0] != strip_) PutOne(head_[0]);
    }
    if (carry_) {
      carry_ = false;
      PutOne(carried_);
    }
    if (platform::CurrentRun().quiet) return;
    // Text on the screen keeps its last line: the total goes below it.
    if (on_screen_ && line_open_) {
      platform::Write(console_, "\r\n");
      CheckIo();
    }
    platform::CountedText<48> total("\r");
    total.Append(platform::DecimalText(counter_));
    total.Append(" bytes converted");
    platform::Write(console_, total.view());
    CheckIo();
  }

 private:
  void Decide() {
    bool le = head_[0] == '\xff' && head_[1] == '\xfe';
    bool be = head_[0] == '\xfe' && head_[1] == '\xff';
    kind_ = le || be ? TextKind::kUtf16 : TextKind::kBytes;
    drop_[0] = be ? '\0' : strip_;
    drop_[1] = be ? strip_ : '\0';
    // The first two bytes were held back until now.
    for (char c : head_) {
      if (kind_ == TextKind::kUtf16 || c != strip_) PutOne(c);
    }
  }

  // A running count would write over the text where both are on the
  // screen: there the total alone is shown.
  void Report(int64_t counter) {
    if (!on_screen_) ReportCount(console_, counter);
  }

  void PutOne(char c) {
    line_open_ = c != '\n';
    if (!platform::WritableOrFail(out_)) CheckIo();
    platform::PutChar(out_, c);
    platform::EndWrite(out_);
    CheckIo();
  }

  void Copy(const char* src, int64_t n) {
    if (on_screen_) NoteLastShown(src, n);
    if (kind_ == TextKind::kBytes) {
      CopyStripped(src, n, out_, strip_);
      return;
    }
    if (n == 0) return;
    if (!platform::WritableOrFail(out_)) CheckIo();
    if (carry_) {
      carry_ = false;
      if (carried_ != drop_[0] || *src != drop_[1]) {
        PutUnit(out_, carried_, *src);
      }
      ++src;
      --n;
    }
    while (n >= 2) {
      if (out_.capacity - out_.pos < 2) {
        platform::WriteOut(out_);
        CheckIo();
      }
      int64_t units = std::min<int64_t>(n / 2, (out_.capacity - out_.pos) / 2);
      out_.pos = static_cast<uint16_t>(
          out_.pos + StripUnits(src, units, out_.buffer + out_.pos, drop_));
      src += 2 * units;
      n -= 2 * units;
    }
    if (n == 1) {
      carry_ = true;
      carried_ = *src;
    }
  }

  // Whether the last character of the text leaves its line open; with
  // code units, any text does.
  void NoteLastShown(const char* src, int64_t n) {
    if (kind_ != TextKind::kBytes) {
      if (n > 0) line_open_ = true;
      return;
    }
    for (const char* p = src + n; p > src;) {
      if (*--p == strip_) continue;
      line_open_ = *p != '\n';
      return;
    }
  }

  TextStream& out_;
  TextStream console_;
  const char strip_;
  const bool on_screen_;
  bool line_open_ = false;
  int64_t counter_ = 0;
  TextKind kind_ = TextKind::kUndecided;
  char head_[2] = {};
  char drop_[2] = {};
  bool carry_ = false;  // the first byte of a code unit is waiting
  char carried_ = 0;
};

}  // namespace

// With a byte count of 0 (a pipe or a device), a Ctrl-Z ends the text only
// as padding: when nothing but Ctrl-Z bytes follows it to the end of the
// source. Any other byte after it makes the Ctrl-Z bytes data.
void StripConversionByChar(uint8_t strip_char, TextStream& input,
                           TextStream& output, int64_t byte_count,
                           bool& success) {
  Sink sink(output, static_cast<char>(strip_char), false);
  int64_t padding = 0;  // Ctrl-Z bytes read and not yet taken
  for (;;) {
    if (sink.counter() < byte_count) {
    } else if (byte_count != 0) {
      break;
    } else {
      bool end = platform::AtSourceEnd(input);
      CheckIo();
      if (end) break;
    }
    char c = platform::ReadChar(input);
    CheckIo();
    if (byte_count == 0 && c == platform::kCtrlZ && !sink.utf16()) {
      ++padding;
      continue;
    }
    for (; padding > 0; --padding) sink.Take(platform::kCtrlZ);
    sink.Take(c);
  }
  success = true;
  sink.Finish();
}

namespace {

// Runs over the input buffer up to the next stop: the buffer's end, the
// byte count, or with no count the Ctrl-Z bytes at the buffer's end.
void Strip(uint8_t strip_char, TextStream& input, TextStream& output,
           int64_t byte_count, bool& success, bool plain) {
  Sink sink(output, static_cast<char>(strip_char), plain);
  int64_t padding = 0;  // Ctrl-Z bytes read and not yet passed
  for (;;) {
    if (byte_count != 0 && sink.counter() >= byte_count) break;
    if (input.pos == input.end) {
      platform::FillBuffer(input);
      CheckIo();
      if (input.pos == input.end) {
        if (byte_count == 0) break;  // the end: what waits was padding
        // The source is shorter than the count: a read past it is Ctrl-Z.
        sink.Pass(&platform::kCtrlZ, 1);
        continue;
      }
    }
    const char* src = input.buffer + input.pos;
    int64_t n = input.end - input.pos;
    if (byte_count != 0) {
      n = std::min(n, byte_count - sink.counter());
    } else if (!plain && !sink.utf16()) {  // UTF-16 units hold Ctrl-Z bytes
      // Only the Ctrl-Z bytes that reach the end of what was read may be
      // padding; the others are followed by data.
      const char* data_end = src + n;
      while (data_end > src && data_end[-1] == platform::kCtrlZ) --data_end;
      if (data_end == src) {
        padding += n;
        input.pos = input.end;
        continue;
      }
      if (padding > 0) {
        sink.PassCtrlZ(padding);
        padding = 0;
      }
      // Until the text is told apart, a byte at a time.
      n = sink.decided() ? data_end - src : 1;
    }
    sink.Pass(src, n);
    input.pos = static_cast<uint16_t>(input.pos + n);
  }
  success = true;
  sink.Finish();
}

}  // namespace

void StripConversion(uint8_t strip_char, TextStream& input, TextStream& output,
                     int64_t byte_count, bool& success) {
  Strip(strip_char, input, output, byte_count, success, false);
}

namespace {

// What the Sink takes out, counted: the text told apart by its first two
// bytes in the same way.
class Counter {
 public:
  // plain: a byte text whatever its first two bytes.
  Counter(char strip, bool plain) : strip_(strip), seen_(plain ? 2 : 0) {}

  void Take(const char* p, size_t n) {
    while (n > 0 && seen_ < 2) {
      head_[seen_++] = *p++;
      --n;
      if (seen_ == 2) Decide();
    }
    if (n == 0) return;
    if (!utf16_) {
      count_ += std::count(p, p + n, strip_);
      return;
    }
    if (carry_) {
      carry_ = false;
      if (carried_ == drop_[0] && *p == drop_[1]) ++count_;
      ++p;
      --n;
    }
    for (; n >= 2; p += 2, n -= 2)
      if (p[0] == drop_[0] && p[1] == drop_[1]) ++count_;
    if (n == 1) {
      carry_ = true;
      carried_ = *p;
    }
  }

  int64_t Finish() const {
    return count_ + (seen_ == 1 && head_[0] == strip_ ? 1 : 0);
  }

 private:
  void Decide() {
    bool le = head_[0] == '\xff' && head_[1] == '\xfe';
    bool be = head_[0] == '\xfe' && head_[1] == '\xff';
    utf16_ = le || be;
    drop_[0] = be ? '\0' : strip_;
    drop_[1] = be ? strip_ : '\0';
    if (!utf16_) count_ += (head_[0] == strip_) + (head_[1] == strip_);
  }

  const char strip_;
  int64_t count_ = 0;
  int seen_;
  char head_[2] = {};
  bool utf16_ = false;
  char drop_[2] = {};
  bool carry_ = false;
  char carried_ = 0;
};

}  // namespace

int64_t StripCount(uint8_t strip_char, TextStream& input, int64_t byte_count,
                   bool plain) {
  // Ctrl-Z bytes, data or padding, are never the character: what matters
  // is only where the text ends, the count or the source's end.
  Counter counter(static_cast<char>(strip_char), plain);
  int64_t read = 0;
  while (byte_count == 0 || read < byte_count) {
    if (input.pos == input.end) {
      platform::FillBuffer(input);
      CheckIo();
      if (input.pos == input.end) break;
    }
    int64_t n = input.end - input.pos;
    if (byte_count != 0) n = std::min(n, byte_count - read);
    counter.Take(input.buffer + input.pos, size_t(n));
    input.pos = static_cast<uint16_t>(input.pos + n);
    read += n;
  }
  return counter.Finish();
}

driver::CountRoutine StripCounter(uint8_t strip_char, bool plain) {
  return [strip_char, plain](TextStream& input, int64_t byte_count) {
    return StripCount(strip_char, input, byte_count, plain);
  };
}

driver::PureRoutine StripPure(uint8_t strip_char) {
  using Kind = platform::PureConversion::Kind;
  driver::PureRoutine r;
  char strip = static_cast<char>(strip_char);
  r.pure.classify = [](const char* head, size_t n) {
    bool mark = n >= 2 && ((head[0] == '\xff' && head[1] == '\xfe') ||
                           (head[0] == '\xfe' && head[1] == '\xff'));
    return mark ? Kind::kOrdinary : Kind::kText;
  };
  r.pure.convert = [strip](const char* src, size_t n, char* dst) {
    return StripBlock(src, n, dst, strip);
  };
  // Without the byte anywhere nothing is taken out, UTF-16 or not.
  r.pure.changes = [strip](const char* src, size_t n) {
    return std::memchr(src, strip, n) != nullptr;
  };
  r.pure.count = [strip](const char* src, size_t n) {
    return size_t(std::count(src, src + n, strip));
  };
  // As the Sink of a byte text into a file shows it: every 1024th
  // character's count, then the total.
  r.report = [](int64_t size) {
    if (platform::CurrentRun().quiet) return;
    TextStream console;
    OpenOwnConsole(console);
    for (int64_t c = kReportEvery; c <= size; c += kReportEvery)
      ReportCount(console, c);
    platform::CountedText<48> total("\r");
    total.Append(platform::DecimalText(size));
    total.Append(" bytes converted");
    platform::Write(console, total.view());
    CheckIo();
  };
  return r;
}

driver::ConversionRoutine StripRoutine(uint8_t strip_char, bool plain) {
  return [strip_char, plain](TextStream& input, TextStream& output,
                             int64_t byte_count, bool& success) {
    Strip(strip_char, input, output, byte_count, success, plain);
  };
}

}  // namespace zarnel::app
