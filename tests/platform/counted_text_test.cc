/*
 * Pins down a text of fixed capacity and a set of character codes. However text comes in, the
 * first characters that fit are kept and the rest is dropped without an error. Size, comparison
 * and later appends then see only what was kept. Length is counted, not marked by a NUL, so any
 * byte can be content.
 */
#include "platform/counted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zarnel::platform {
namespace {

TEST(CountedTextTest, KeepsTheFirstCharactersOnEveryWayIn) {
  struct Case {
    const char* name;
    CountedText<4> text;
    std::string expected;
  };
  CountedText<4> appended("ab");
  // Two places are free, so "cd" goes in and "ef" is lost: an append that does not fit is cut, not
  // refused.
  appended.Append("cdef");
  CountedText<4> full("abcd");
  full.Append('e');
  full.Append("");
  CountedText<4> chars;
  for (char c : std::string("wxyz!")) chars.Append(c);
  CountedText<4> from_other(CountedText<8>("12345678"));
  CountedText<4> appended_other("a");
  appended_other.Append(CountedText<8>("bcdefg"));
  const Case cases[] = {
      {"fits", CountedText<4>("ab"), "ab"},
      {"exactly full", CountedText<4>("abcd"), "abcd"},
      {"assigned longer", CountedText<4>(std::string("abcdef")), "abcd"},
      {"appended past the end", appended, "abcd"},
      {"appended to a full text", full, "abcd"},
      {"characters past the end", chars, "wxyz"},
      {"from a larger capacity", from_other, "1234"},
      {"a larger text appended", appended_other, "abcd"},
      {"empty", CountedText<4>(), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text.view(), c.expected) << c.name;
    EXPECT_EQ(c.text.size(), c.expected.size()) << c.name;
    EXPECT_EQ(c.text.empty(), c.expected.empty()) << c.name;
  }
}

TEST(CountedTextTest, BytesAreKeptAsTheyAre) {
  // The explicit length keeps the leading NUL, which would otherwise make the string empty.
  const std::string bytes("\0\xFF\x1A\r\n", 5);
  CountedText<8> text(bytes);
  EXPECT_EQ(text.size(), 5u);
  EXPECT_EQ(text.str(), bytes);
  EXPECT_EQ(text.back(), '\n');
  text[1] = 'x';
  EXPECT_EQ(text[1], 'x');
}

TEST(CountedTextTest, TruncateOnlyShortens) {
  CountedText<8> text("abcdef");
  // A length beyond the text changes nothing and adds no filler.
  text.Truncate(10);
  EXPECT_EQ(text, "abcdef");
  text.Truncate(2);
  EXPECT_EQ(text, "ab");
  // What lay beyond the cut does not come back with a later append.
  text.Append("Z");
  EXPECT_EQ(text, "abZ");
  text.Clear();
  EXPECT_TRUE(text.empty());
}

TEST(CountedTextTest, ReassigningAShorterTextForgetsTheLongerOne) {
  CountedText<8> text("abcdefgh");
  text.Assign("xy");
  EXPECT_EQ(text, "xy");
  EXPECT_EQ(text.size(), 2u);
}

TEST(CountedTextTest, ComparesByContentAcrossCapacities) {
  EXPECT_TRUE(CountedText<4>("ab") == CountedText<80>("ab"));
  EXPECT_FALSE(CountedText<4>("ab") == CountedText<80>("abc"));
  // The cut text is what compares.
  EXPECT_TRUE(CountedText<2>("abc") == CountedText<80>("ab"));
}

TEST(CountedTextTest, ConcatCutsTheJoinedText) {
  // Three and three characters make six; the capacity of 5 cuts the last "T".
  EXPECT_EQ((Concat<5>("C:\\", "TXT")), "C:\\TX");
  EXPECT_EQ((Concat<8>("", "")), "");
}

TEST(CharSetTest, HoldsEveryCodeIncludingTheHighHalf) {
  CharSet set{'a', 0, 0xFF};
  EXPECT_TRUE(set.Has('a'));
  EXPECT_TRUE(set.Has('\0'));
  EXPECT_TRUE(set.Has('\xFF'));  // a negative char is code 255
  EXPECT_FALSE(set.Has('b'));
  // 0x7F is 0xFF without its top bit, so this fails if codes are cut to seven bits.
  EXPECT_FALSE(set.Has('\x7F'));
  set.Add('\x80');
  EXPECT_TRUE(set.Has('\x80'));
  // A new set is empty, code 0 included.
  EXPECT_FALSE(CharSet().Has('\0'));
}

}  // namespace
}  // namespace zarnel::platform
