#ifndef ZARNEL_PLATFORM_TEXT_STREAM_H_
#define ZARNEL_PLATFORM_TEXT_STREAM_H_

#include <cstdint>
#include <string_view>

#include "platform/counted_text.h"
#include "platform/dos_services.h"

namespace zarnel::platform {

enum class StreamMode : uint8_t { kClosed, kInput, kOutput };
enum class StreamBinding : uint8_t { kUnbound, kName, kConsole };

struct TextStream;
// Replaceable close operation; returns a DOS error code.
using CloseOperation = int (*)(TextStream&);

constexpr uint16_t kBuiltinBufferSize = 128;
constexpr char kCtrlZ = 26;

// A buffered sequential text stream. A plain record: the conversion's fast
// path works on the buffer fields directly.
struct TextStream {
  TextStream() = default;
  TextStream(const TextStream&) = delete;
  TextStream& operator=(const TextStream&) = delete;

  StreamMode mode = StreamMode::kClosed;
  StreamBinding binding = StreamBinding::kUnbound;
  uint16_t capacity = kBuiltinBufferSize;
  uint16_t pos = 0;
  uint16_t end = 0;
  char* buffer = builtin;
  Handle handle = 0;
  bool device = false;  // write out at the end of every write
  // A character device: Ctrl-Break is looked at with each read and write.
  // NUL is one, but nobody sees what it is given, so it is written out
  // only when the buffer is full.
  bool character = false;
  CloseOperation close_op = nullptr;
  // Set by a reader that must know: whether any block read since held a
  // NUL byte (a binary's text past its first block).
  bool watch_nul = false;
  bool saw_nul = false;
  CountedText<79> name;
  alignas(16) char builtin[kBuiltinBufferSize] = {};
};

// Binding: to a name (empty for the standard handle of the direction it is
// opened in) or to the console. Binding installs the built-in buffer.
void Bind(TextStream& s, std::string_view name);
void BindConsole(TextStream& s);

// Opening: for reading (DOS open, read access), for writing (DOS create).
void OpenRead(TextStream& s);
void OpenWrite(TextStream& s);
// For writing the file made from what the open input stream source reads,
// which may take its mode from it.
void OpenWriteFrom(TextStream& s, const TextStream& source);
// For writing the new file, by s's name, that is to replace the file source
// reads; id names the replacement until it is committed or abandoned (see
// DosServices::BeginReplacement). kFileExists when the name is taken.
void OpenReplacing(TextStream& s, const TextStream& source,
                   ReplacementId& id);
// The same for the new file that is to replace target, an existing output
// looked at through the handle examined (DosServices::
// BeginOutputReplacement).
void OpenReplacingOutput(TextStream& s, std::string_view target,
                         Handle examined, const TextStream& source,
                         ReplacementId& id);
void Close(TextStream& s);

// Reading. At the end of the source a read gives Ctrl-Z and does not move.
bool FillBuffer(TextStream& s);  // false when nothing more came
inline char ReadChar(TextStream& s) {
  if (s.pos == s.end) [[unlikely]] {
    if (!FillBuffer(s)) return kCtrlZ;
  }
  return s.buffer[s.pos++];
}
// True at the end of the source or on a Ctrl-Z byte; never moves past it.
inline bool AtEnd(TextStream& s) {
  if (s.pos == s.end) [[unlikely]] {
    if (!FillBuffer(s)) return true;
  }
  return s.buffer[s.pos] == kCtrlZ;
}

// True at the end of the source only: a Ctrl-Z byte is data here.
inline bool AtSourceEnd(TextStream& s) {
  if (s.pos == s.end) [[unlikely]] {
    if (!FillBuffer(s)) return true;
  }
  return false;
}

// Writing. A write puts characters into the buffer (writing it out when
// full) and ends with EndWrite, which writes out a device's buffer at once.
void WriteOut(TextStream& s);
inline void PutChar(TextStream& s, char c) {
  if (s.pos == s.capacity) [[unlikely]]
    WriteOut(s);
  s.buffer[s.pos++] = c;
}
inline void EndWrite(TextStream& s) {
  if (s.device) WriteOut(s);
}
void Write(TextStream& s, std::string_view text);
void Write(TextStream& s, char c);
void WriteNumber(TextStream& s, int64_t n);
// A carriage return and n, as one write; on the console the screen may
// leave out counts that a later one covers.
void WriteCount(TextStream& s, int64_t n);
void WriteLine(TextStream& s, std::string_view text = {});
// Checks the mode for a write; sets error 105 when not open for output.
bool WritableOrFail(TextStream& s);
bool ReadableOrFail(TextStream& s);

// The close operation that binding installs.
int DefaultClose(TextStream& s);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_TEXT_STREAM_H_
