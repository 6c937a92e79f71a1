#include "platform/text_stream.h"

#include <cstring>

#include "platform/console.h"
#include "platform/machine.h"
#include "platform/termination.h"

namespace zarnel::platform {
namespace {

// Nothing is written out or closed here: binding an open stream drops its waiting characters and
// forgets its handle, so Close comes first.
void BindCommon(TextStream& s, StreamBinding binding) {
  s.mode = StreamMode::kClosed;
  s.binding = binding;
  s.capacity = kBuiltinBufferSize;
  s.buffer = s.builtin;
  s.pos = 0;
  s.end = 0;
  s.handle = 0;
  // The console has no handle to ask about. Both flags are settled here because OpenHandle returns
  // for a console before its DeviceInfo query.
  s.device = binding == StreamBinding::kConsole;
  s.character = s.device;
  s.close_op = DefaultClose;
}

// How an output's file is made: by DOS create, or as the replacement of
// the file an input stream reads.
struct MakeHow {
  // Must be set whenever replacing is, since both replacement calls use its handle.
  const TextStream* source = nullptr;
  ReplacementId* replacing = nullptr;
  // Of an output's replacement: the output, and the handle it was
  // examined through.
  std::string_view target = {};
  Handle examined = 0;
};

// Opens the stream's name, or takes the standard handle for an empty name.
bool OpenHandle(TextStream& s, bool for_output, MakeHow how = {}) {
  if (s.binding == StreamBinding::kUnbound) {
    SetIoResult(kErrNotBound);
    return false;
  }
  if (s.mode != StreamMode::kClosed) Close(s);
  s.pos = 0;
  s.end = 0;
  if (s.binding == StreamBinding::kConsole) return true;
  if (s.name.empty()) {
    s.handle = for_output ? 1 : 0;
  } else {
    Handle h = 0;
    DosError e = kOk;
    if (!for_output)
      e = Dos().Open(s.name.view(), 0, h);
    else if (how.replacing && how.examined != 0)
      e = Dos().BeginOutputReplacement(how.target, how.examined,
                                       how.source->handle, s.name.view(), h,
                                       *how.replacing);
    else if (how.replacing)
      e = Dos().BeginReplacement(how.source->name.view(), how.source->handle,
                                 s.name.view(), h, *how.replacing);
    else if (how.source)
      e = Dos().CreateFrom(s.name.view(), how.source->handle, h);
    else
      e = Dos().Create(s.name.view(), h);
    if (e != kOk) {
      SetIoResult(e);
      return false;
    }
    s.handle = h;
  }
  uint16_t info = 0;
  s.character =
      Dos().DeviceInfo(s.handle, info) == kOk && (info & kDevCharacter) != 0;
  s.device = s.character && (info & kDevNul) == 0;
  return true;
}

}  // namespace

void Bind(TextStream& s, std::string_view name) {
  BindCommon(s, StreamBinding::kName);
  s.name = name;
}

void BindConsole(TextStream& s) { BindCommon(s, StreamBinding::kConsole); }

void OpenRead(TextStream& s) {
  if (OpenHandle(s, false)) s.mode = StreamMode::kInput;
}

void OpenWrite(TextStream& s) {
  if (OpenHandle(s, true)) s.mode = StreamMode::kOutput;
}

void OpenWriteFrom(TextStream& s, const TextStream& source) {
  if (OpenHandle(s, true, {.source = &source})) s.mode = StreamMode::kOutput;
}

void OpenReplacing(TextStream& s, const TextStream& source,
                   ReplacementId& id) {
  if (OpenHandle(s, true, {.source = &source, .replacing = &id}))
    s.mode = StreamMode::kOutput;
}

void OpenReplacingOutput(TextStream& s, std::string_view target,
                         Handle examined, const TextStream& source,
                         ReplacementId& id) {
  if (OpenHandle(s, true,
                 {.source = &source,
                  .replacing = &id,
                  .target = target,
                  .examined = examined}))
    s.mode = StreamMode::kOutput;
}

int DefaultClose(TextStream& s) {
  if (s.binding != StreamBinding::kName) return 0;
  if (s.handle <= 4) return 0;  // the standard handles stay open
  return Dos().Close(s.handle);
}

// The waiting characters go out before close_op gives up the handle. If both steps fail, the error
// of the write is the one kept. The stream ends up closed even then, so a second Close gives error
// 103.
void Close(TextStream& s) {
  if (s.mode == StreamMode::kClosed) {
    SetIoResult(kErrNotOpen);
    return;
  }
  if (s.mode == StreamMode::kOutput) WriteOut(s);
  int e = s.close_op(s);
  if (e != 0) SetIoResult(e);
  s.mode = StreamMode::kClosed;
  s.pos = 0;
  s.end = 0;
}

bool ReadableOrFail(TextStream& s) {
  if (s.mode == StreamMode::kInput) return true;
  SetIoResult(kErrNotInput);
  return false;
}

bool WritableOrFail(TextStream& s) {
  if (s.mode == StreamMode::kOutput) return true;
  SetIoResult(kErrNotOutput);
  return false;
}

bool FillBuffer(TextStream& s) {
  if (!ReadableOrFail(s)) return false;
  s.pos = 0;
  s.end = 0;
  if (s.binding == StreamBinding::kConsole) {
    // The keyboard as a stream: a key at a time, Ctrl-Z ends it.
    s.buffer[0] = static_cast<char>(ReadKey());
    s.end = s.buffer[0] == kCtrlZ ? 0 : 1;
    return s.end > 0;
  }
  uint32_t moved = 0;
  DosError e = Dos().Read(s.handle, s.buffer, s.capacity, moved);
  if (e != kOk) {
    SetIoResult(e);
    return false;
  }
  s.end = static_cast<uint16_t>(moved);
  if (s.watch_nul && !s.saw_nul && std::memchr(s.buffer, 0, moved) != nullptr)
    s.saw_nul = true;
  // A wait that Ctrl-C interrupted comes back empty: a break, not the end.
  if (s.character || moved == 0) WatchBreak();
  return moved > 0;
}

void WriteOut(TextStream& s) {
  if (s.pos == 0) return;
  uint16_t n = s.pos;
  // Emptied before the write is tried, so a failed write loses its characters. If pos stayed at
  // capacity, the loop in Write would copy nothing on each pass and never end.
  s.pos = 0;
  if (s.binding == StreamBinding::kConsole) {
    ScreenWrite(std::string_view(s.buffer, n));
    return;
  }
  uint32_t moved = 0;
  DosError e = Dos().Write(s.handle, s.buffer, n, moved);
  // A write that Ctrl-C cut short is a break, not a full disk.
  if (e == kOk && moved < n) WatchBreak();
  if (e != kOk) {
    SetIoResult(e);
  } else if (moved < n) {
    // DOS reports a full disk as a short count without an error: 100 of 128 characters moved gives
    // error 101.
    SetIoResult(kErrDiskFull);
  }
  if (s.character) WatchBreak();
}

void Write(TextStream& s, std::string_view text) {
  if (!WritableOrFail(s)) return;
  while (!text.empty()) {
    if (s.pos == s.capacity) WriteOut(s);
    // With an empty buffer of 128, a text of 300 is taken as 128, 128 and 44; the last 44 wait
    // unless EndWrite sends them to a device.
    size_t n = std::min<size_t>(text.size(), s.capacity - s.pos);
    std::memcpy(s.buffer + s.pos, text.data(), n);
    s.pos = static_cast<uint16_t>(s.pos + n);
    text.remove_prefix(n);
  }
  EndWrite(s);
}

void Write(TextStream& s, char c) { Write(s, std::string_view(&c, 1)); }

void WriteNumber(TextStream& s, int64_t n) { Write(s, DecimalText(n).view()); }

void WriteCount(TextStream& s, int64_t n) {
  if (!WritableOrFail(s)) return;
  // The direct way to the screen is open only with nothing waiting; otherwise the count would
  // overtake characters still in the buffer.
  if (s.binding == StreamBinding::kConsole && s.pos == 0) {
    ScreenCount(n);
    return;
  }
  CountedText<24> text("\r");
  text.Append(DecimalText(n).view());
  Write(s, text.view());
}

void WriteLine(TextStream& s, std::string_view text) {
  if (!WritableOrFail(s)) return;
  // One write: a device sees the text and its line end together.
  bool device = s.device;
  // With device off, EndWrite leaves the text in the buffer, and the second Write sends it with
  // the line end. A text longer than the buffer still goes out in parts.
  s.device = false;
  Write(s, text);
  s.device = device;
  Write(s, "\r\n");
}

}  // namespace zarnel::platform
