#ifndef ZARNEL_PLATFORM_SHOWN_TEXT_H_
#define ZARNEL_PLATFORM_SHOWN_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace zarnel::platform {

// The visible form of one control byte (below 0x20, or DEL): '^' and the
// letter or sign it is the control of.
inline void AppendCaretForm(std::string& out, uint8_t byte) {
  out += '^';
  out += static_cast<char>(byte ^ 0x40);
}

// A name or a setting as a message shows it, so that it can never act on a
// terminal or fake a line of a log: a C0 control as "^M", DEL as "^?", a C1
// control (U+0080 to U+009F) as "<U+009B>", a byte that is no part of valid
// UTF-8 as "<9B>". Valid UTF-8 ("Änderung.txt") is shown as it is.
std::string ShownText(std::string_view text);

}  // namespace zarnel::platform

#endif  // ZARNEL_PLATFORM_SHOWN_TEXT_H_
