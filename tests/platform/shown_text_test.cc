#include "platform/shown_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarnel::platform {
namespace {

// Where UTF-8 decoding goes wrong: every sequence that is not valid shows
// its bytes, each one; every valid one is passed whole, a C1 control aside.
TEST(ShownTextTest, ValidUtf8PassesAndEverythingElseIsShown) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c : std::vector<Case>{
           {"plain.txt", "plain.txt"},
           {"\xc3\x84nderung.txt", "\xc3\x84nderung.txt"},
           {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},      // U+1F600
           {"\xef\xbf\xbd", "\xef\xbf\xbd"},              // U+FFFD
           {"\xc2\xa0", "\xc2\xa0"},                      // U+00A0, no control
           {"\xc2\x80\xc2\x9f", "<U+0080><U+009F>"},      // C1 controls
           {"\xc0\x80", "<C0><80>"},                      // overlong NUL
           {"\xe0\x80\xaf", "<E0><80><AF>"},              // overlong slash
           {"\xed\xa0\x80", "<ED><A0><80>"},              // a surrogate
           {"\xf4\x90\x80\x80", "<F4><90><80><80>"},      // above U+10FFFF
           {"\xe2\x80", "<E2><80>"},                      // cut short
           {"\xe2\x80x", "<E2><80>x"},
           {"\x80", "<80>"},
           {"\x1b[2J\r\n\x7f", "^[[2J^M^J^?"},
           {std::string("a\0b", 3), "a^@b"},
       }) {
    EXPECT_EQ(ShownText(c.text), c.shown) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace zarnel::platform
