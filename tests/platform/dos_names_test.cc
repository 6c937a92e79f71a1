#include "platform/dos_names.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnel::platform {
namespace {

// A wildcard at every place of texts up to three steps of eight bytes,
// among bytes that differ from '*' and '?' by one bit or sort near them.
TEST(HasWildcardsTest, FindsEitherWildcardAnywhere) {
  const std::string fillers[] = {"a", "+", ">", "\x2b", "\x3e", "\xaa", "\xbf"};
  for (const std::string& filler : fillers) {
    for (size_t size = 0; size <= 24; ++size) {
      std::string text;
      for (size_t i = 0; i < size; ++i) text += filler;
      EXPECT_FALSE(HasWildcards(text)) << size;
      for (size_t at = 0; at < size; ++at) {
        for (char wild : {'*', '?'}) {
          std::string with = text;
          with[at] = wild;
          EXPECT_TRUE(HasWildcards(with)) << size << " " << at << wild;
        }
      }
    }
  }
}

TEST(ToFcbNameTest, FieldsAsDosFillsThem) {
  struct Case {
    const char* name;
    const char* fcb;
  } cases[] = {
      {".", ".          "},          {"..", "..         "},
      {"", "           "},           {"a.b", "A       B  "},
      {"readme.txt", "README  TXT"}, {"longername.text", "LONGERNATEX"},
      {"*.*", "???????????"},        {"ab*.t*", "AB??????T??"},
      {".x", "        X  "},         {"a.b.c", "A       B.C"},
  };
  for (const Case& c : cases) {
    FcbName fcb = ToFcbName(c.name);
    EXPECT_EQ(std::string(fcb.data(), fcb.size()), c.fcb) << c.name;
  }
}

}  // namespace
}  // namespace zarnel::platform
