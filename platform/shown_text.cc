/*
 * Makes arbitrary bytes displayable in one walk from left to right. ASCII is settled byte by byte;
 * any higher byte is tried as the start of a UTF-8 sequence by Utf8Length, whose length and code
 * point decide whether the sequence is copied, its code point spelled out or the single byte
 * spelled out in hex. Each turn consumes at least one byte, so the walk ends.
 */
#include "platform/shown_text.h"

#include <cstdint>

namespace zarnel::platform {
namespace {

// The length of the valid UTF-8 sequence at the start of s, 0 when there
// is none: no overlong form, no surrogate, nothing above U+10FFFF.
size_t Utf8Length(std::string_view s, uint32_t& code_point) {
  auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t lead = byte(0);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  if (lead < 0xC2 || lead > 0xF4 || s.size() < length) return 0;
  code_point = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code_point = code_point << 6 | (byte(i) & 0x3F);
  }
  // The smallest code point that needs each length: E0 80 80 decodes to 0, below 0x800, and so is
  // refused as overlong.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code_point < kLeast[length] || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

constexpr char kHex[] = "0123456789ABCDEF";

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto byte = static_cast<uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendCaretForm(shown, byte);
      ++i;
      continue;
    }
    if (byte < 0x80) {
      shown += text[i++];
      continue;
    }
    uint32_t code_point = 0;
    size_t length = Utf8Length(text.substr(i), code_point);
    // Only the one bad byte is consumed, so a valid sequence right after it is still recognised.
    if (length == 0) {
      shown += '<';
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
      shown += '>';
      ++i;
    } else if (code_point <= 0x9F) {
      shown += "<U+00";
      shown += kHex[code_point >> 4];
      shown += kHex[code_point & 0xF];
      shown += '>';
      i += length;
    } else {
      shown.append(text.substr(i, length));
      i += length;
    }
  }
  return shown;
}

}  // namespace zarnel::platform
