/*
 * Runs the word operations and the command tail split over tables of worked examples, then over a
 * complete set of short texts. Positions are 1-based and held in uint8_t, and a word's bounds
 * leave out its quotes. The split turns a tail into two lists, options without their marker and
 * names, and quotes an item again if it holds a blank or a quote character. The name lists go back
 * through CountWords and ExtractWord, so split and scan must agree on quoting. The last test takes
 * tail and switch character from a simulated machine and so runs inside RunGuarded.
 */
#include "support/command_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"

namespace zarnel::support {
namespace {

using platform::CharSet;

std::string Str(const WordText& t) { return t.str(); }

TEST(UpperCharTest, LettersAndThreeUmlautsOnly) {
  struct Case {
    int in, out;
  };
  const Case cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {96, 96},   {123, 123}, {'A', 'A'},
      {'5', '5'}, {132, 142}, {148, 153}, {129, 154}, {142, 142}, {153, 153},
      {154, 154}, {130, 130}, {225, 225}, {0, 0},     {255, 255},
  };
  for (const Case& c : cases) {
    // The cast back to unsigned char matters where char is signed: code 142 would otherwise arrive
    // as -114 and differ from the expected 142.
    EXPECT_EQ(static_cast<unsigned char>(UpperChar(static_cast<char>(c.in))),
              c.out)
        << "code " << c.in;
  }
  // The table names a few codes; this sweep over 256 codes shows that nothing outside the letters
  // and the three umlauts moves.
  int changed = 0;
  for (int code = 0; code < 256; ++code) {
    if (UpperChar(static_cast<char>(code)) != static_cast<char>(code)) {
      ++changed;
    }
  }
  EXPECT_EQ(changed, 26 + 3);
}

TEST(UpperTextTest, EveryCharacterKeepingTheLength) {
  EXPECT_EQ(Str(UpperText("cr/Lf \x84x\x81")), "CR/LF \x8EX\x9A");
  EXPECT_EQ(Str(UpperText("")), "");
  const std::string full(255, 'q');
  EXPECT_EQ(Str(UpperText(WordText(full))), std::string(255, 'Q'));
}

TEST(TrimBlanksTest, OnlySpacesAtBothEnds) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A tab is not a blank: "\ta " loses its last space but keeps the tab. Blanks between words stay
  // as they are.
  const Case cases[] = {
      {"   ", ""},      {" ", ""},       {"", ""},
      {" a b ", "a b"}, {"\ta ", "\ta"}, {"a  b", "a  b"},
      {"  x", "x"},     {"x\t ", "x\t"}, {"abc", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Str(TrimBlanks(c.in)), c.out) << "[" << c.in << "]";
  }
}

// The worked examples of the word operations with the default sets.
struct Word {
  std::string text;
  // Both ends are inclusive and lie inside the quotes. An empty word has last one below first: in
  // a "" b the quotes stand at 3 and 4, so first is 4 and last is 3.
  int first, last;
};
struct WordRow {
  std::string text;
  int count;
  std::vector<Word> words;
  std::string deleted_2;
};

class WordExampleTest : public testing::TestWithParam<WordRow> {};

TEST_P(WordExampleTest, CountBoundsExtractAndDelete) {
  const WordRow& row = GetParam();
  const WordText text(row.text);
  EXPECT_EQ(CountWords(text), row.count);
  // ASSERT rather than EXPECT, since the loop indexes row.words by the count and a row with fewer
  // words would be read past its end.
  ASSERT_EQ(row.words.size(), static_cast<size_t>(row.count));
  for (int n = 1; n <= row.count; ++n) {
    const Word& w = row.words[n - 1];
    uint8_t first = 99, last = 99;
    FindWordBounds(text, n, DefaultDelimiters, DefaultQuotes, first, last);
    EXPECT_EQ(first, w.first) << "word " << n;
    EXPECT_EQ(last, w.last) << "word " << n;
    EXPECT_EQ(Str(ExtractWord(text, n)), w.text) << "word " << n;
  }
  // The two start values show which output is written: first goes to 0 while last keeps its 77. A
  // caller must look at first before it uses last.
  uint8_t first = 99, last = 77;
  FindWordBounds(text, row.count + 1, DefaultDelimiters, DefaultQuotes, first,
                 last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 77) << "last must stay unset for a missing word";
  EXPECT_EQ(Str(ExtractWord(text, row.count + 1)), "");

  // Blanks on both sides of the deleted word stay, so "a b c" leaves two spaces and the row with
  // "b c" leaves 2 + 2 = 4. In abc ' the second word is empty behind a lone quote, which stays
  // because no pair surrounds it.
  EXPECT_EQ(Str(DeleteWord(text, 2)), row.deleted_2);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, WordExampleTest,
    testing::Values(
        WordRow{"a b c", 3, {{"a", 1, 1}, {"b", 3, 3}, {"c", 5, 5}}, "a  c"},
        WordRow{"  a  \"b c\"  d ",
                3,
                {{"a", 3, 3}, {"b c", 7, 9}, {"d", 13, 13}},
                "a    d"},
        WordRow{"abc\"def\"", 2, {{"abc", 1, 3}, {"def", 5, 7}}, "abc"},
        WordRow{"\"it's\"", 1, {{"it's", 2, 5}}, "\"it's\""},
        WordRow{"a \"\" b", 3, {{"a", 1, 1}, {"", 4, 3}, {"b", 6, 6}}, "a  b"},
        WordRow{"abc '", 2, {{"abc", 1, 3}, {"", 6, 5}}, "abc '"},
        WordRow{"'abc", 1, {{"abc", 2, 4}}, "'abc"},
        WordRow{"   ", 0, {}, ""}));

TEST(WordScanTest, TrailingSpacesMakeNoWord) {
  EXPECT_EQ(CountWords("a b  "), 2);
  EXPECT_EQ(CountWords(""), 0);
}

TEST(WordScanTest, WordZeroIsMissing) {
  uint8_t first = 5, last = 6;
  FindWordBounds("a b", 0, DefaultDelimiters, DefaultQuotes, first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 6);
  EXPECT_EQ(Str(ExtractWord("a b", 0)), "");
  EXPECT_EQ(Str(DeleteWord(" a b ", 0)), "a b");
}

TEST(WordScanTest, OwnSets) {
  // With the comma as sole delimiter a blank belongs to the word, and neither the doubled comma
  // nor the trailing one makes an empty word.
  const CharSet commas{','};
  const CharSet none;
  EXPECT_EQ(CountWordsIn("a b,,c,", commas, none), 2);
  EXPECT_EQ(Str(ExtractWordIn("a b,,c,", 1, commas, none)), "a b");
  // A character in both sets is a delimiter.
  const CharSet both{' ', '\''};
  EXPECT_EQ(CountWordsIn("'a b'", both, both), 2);
  EXPECT_EQ(Str(ExtractWordIn("'a b'", 2, both, both)), "b");
  // Inside '...' the double quote is ordinary; an unquoted word ends at any
  // quote character.
  const CharSet quotes{'\'', '"'};
  EXPECT_EQ(Str(ExtractWordIn("x'a\"b'y", 2, DefaultDelimiters, quotes)),
            "a\"b");
  EXPECT_EQ(Str(ExtractWordIn("x'a\"b'y", 3, DefaultDelimiters, quotes)), "y");
}

// A 255-character text ending in a quote: its empty last word would begin
// at 256.
TEST(WordScanTest, EmptyWordBehindAFullText) {
  const WordText text(std::string(253, 'a') + " '");
  ASSERT_EQ(text.size(), 255u);
  // The count includes the word whose bounds cannot be expressed in a uint8_t, so a number within
  // the count can still come back as missing. A loop over the words has to cope with first = 0.
  EXPECT_EQ(CountWords(text), 2);
  uint8_t first = 9, last = 9;
  FindWordBounds(text, 2, DefaultDelimiters, DefaultQuotes, first, last);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 9);
  EXPECT_EQ(Str(ExtractWord(text, 2)), "");
  EXPECT_EQ(Str(DeleteWord(text, 2)), Str(text));
  EXPECT_EQ(Str(DeleteWord(text, 1)), "'");

  const WordText shorter(std::string(252, 'a') + " '");
  FindWordBounds(shorter, 2, DefaultDelimiters, DefaultQuotes, first, last);
  EXPECT_EQ(first, 255);
  EXPECT_EQ(last, 254);
}

// The pair of quotes goes with its word; left behind, it would count as an empty word. A
// neighbour's quotes stay: deleting x from 'x'"y" leaves "y" with its own pair.
TEST(DeleteWordTest, QuotedFirstWordTakesItsQuotes) {
  EXPECT_EQ(Str(DeleteWord("\"a b\" c", 1)), "c");
  EXPECT_EQ(Str(DeleteWord("\"\" c", 1)), "c");
  EXPECT_EQ(Str(DeleteWord("'x'\"y\"", 1)), "\"y\"");
  EXPECT_EQ(Str(DeleteWord("'x'\"y\"", 2)), "'x'");
  // Only a pair of the same quote character goes.
  EXPECT_EQ(Str(DeleteWord("a b\"c\"", 2)), "a \"c\"");
  EXPECT_EQ(Str(DeleteWord("'x'\"\"", 1)), "\"\"");
}

TEST(DeleteWordTest, MissingWordOnlyTrims) {
  EXPECT_EQ(Str(DeleteWord("  a b  ", 3)), "a b");
  EXPECT_EQ(Str(DeleteWord("  a b  ", 255)), "a b");
}

// DeleteWordIn changes its argument and returns a trimmed copy, so the two differ. A missing word
// leaves the argument as it was, blanks included, while the result is still trimmed.
TEST(DeleteWordTest, InPlaceKeepsTheUntrimmedText) {
  WordText text("a b c ");
  EXPECT_EQ(Str(DeleteWordIn(text, 1, DefaultDelimiters, DefaultQuotes)),
            "b c");
  EXPECT_EQ(Str(text), " b c ");
  WordText missing(" a ");
  EXPECT_EQ(Str(DeleteWordIn(missing, 2, DefaultDelimiters, DefaultQuotes)),
            "a");
  EXPECT_EQ(Str(missing), " a ");
}

// Every short text over the characters that matter: the scan stays inside
// the text, words come in order, and deleting a word never lengthens it.
TEST(WordScanTest, ShortTextsAreConsistent) {
  const char alphabet[] = {'a', ' ', '"', '\''};
  for (int length = 0; length <= 6; ++length) {
    int combinations = 1;
    for (int i = 0; i < length; ++i) combinations *= 4;
    for (int code = 0; code < combinations; ++code) {
      std::string s;
      // Reads code as a base 4 number, lowest digit first: with length 2, code 6 has the digits 2
      // and 1, a double quote followed by a blank.
      for (int i = 0, c = code; i < length; ++i, c /= 4) s += alphabet[c % 4];
      const WordText text(s);
      const int count = CountWords(text);
      int previous_last = 0;
      for (int n = 1; n <= count + 1; ++n) {
        uint8_t first = 0, last = 0;
        FindWordBounds(text, n, DefaultDelimiters, DefaultQuotes, first, last);
        if (n > count) {
          EXPECT_EQ(first, 0) << "[" << s << "] word " << n;
          continue;
        }
        // Starting above the previous last keeps words from overlapping. An empty word has last =
        // first - 1, which the checks below allow, with a size of 0.
        ASSERT_GT(first, previous_last) << "[" << s << "] word " << n;
        EXPECT_LE(last, length) << "[" << s << "] word " << n;
        EXPECT_GE(last + 1, first) << "[" << s << "] word " << n;
        EXPECT_EQ(ExtractWord(text, n).size(), size_t{last} + 1 - first);
        EXPECT_LE(DeleteWord(text, n).size(), TrimBlanks(text).size());
        previous_last = last;
      }
      ListText options, names;
      // The lists are not compared here; the call just has to return for each of these tails,
      // whatever quotes are left open.
      SplitCommandTail(ListText(" " + s), '/', options, names);
    }
  }
}

// The worked examples of the split, with the slash as switch character.
struct SplitRow {
  std::string tail, options, names;
};

class SplitExampleTest : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitExampleTest, OptionsAndNames) {
  const SplitRow& row = GetParam();
  // Filled beforehand, so a split that appended to the lists or left them alone would show the
  // junk.
  ListText options("junk"), names("junk");
  SplitCommandTail(ListText(row.tail), '/', options, names);
  EXPECT_EQ(options.str(), row.options);
  EXPECT_EQ(names.str(), row.names);
}

// With the slash as switch character a hyphen marks an option too. A marker counts at the start of
// an argument: in 'a b'/CR the closing quote ends the name, so /CR is an option, while file.txt/CR
// stays one name and /CR/LF one option. Quotes split an argument, so a"b c"d yields three names.
INSTANTIATE_TEST_SUITE_P(
    Examples, SplitExampleTest,
    testing::Values(SplitRow{" in.txt out.txt /CR", "CR", "in.txt out.txt"},
                    SplitRow{" /lf", "lf", ""},
                    SplitRow{" -LF 'my file.txt'", "LF", "\"my file.txt\""},
                    SplitRow{" 'a b'/CR", "CR", "\"a b\""},
                    SplitRow{" \"x.txt\" /CR", "CR", "x.txt"},
                    SplitRow{" \"/C R\" x", "\"C R\"", "x"},
                    SplitRow{" /CR/LF", "CR/LF", ""},
                    SplitRow{" file.txt/CR", "", "file.txt/CR"},
                    SplitRow{" a\"b c\"d /CR", "CR", "a \"b c\" d"},
                    SplitRow{" 'it''s' /CR", "CR", "it s"},
                    SplitRow{" \"\" /CR", "CR", ""}, SplitRow{"    ", "", ""},
                    SplitRow{"", "", ""}));

TEST(SplitCommandTailTest, OnlyTheSpaceSeparatesArguments) {
  ListText options, names;
  SplitCommandTail(" a\tb /CR", '/', options, names);
  EXPECT_EQ(names.str(), "a\tb");
  EXPECT_EQ(options.str(), "CR");
}

TEST(SplitCommandTailTest, HyphenAsSwitchCharLeavesTheSlashToNames) {
  ListText options, names;
  SplitCommandTail(" /CR", '-', options, names);
  EXPECT_EQ(options.str(), "");
  EXPECT_EQ(names.str(), "/CR");
  SplitCommandTail(" -CR", '-', options, names);
  EXPECT_EQ(options.str(), "CR");
  EXPECT_EQ(names.str(), "");
}

TEST(SplitCommandTailTest, LoneMarkerIsAnEmptyOption) {
  ListText options, names;
  SplitCommandTail(" /CR -", '/', options, names);
  EXPECT_EQ(options.str(), "CR");
  EXPECT_EQ(names.str(), "");
  // A marker standing alone is used up as an option without text. It adds neither an item nor a
  // separator, so the list stays empty and CountWords finds 0 words in it.
  SplitCommandTail(" / x -", '/', options, names);
  EXPECT_EQ(options.str(), "");
  EXPECT_EQ(names.str(), "x");
  EXPECT_EQ(CountWords(options), 0);
}

// Names with a blank come back as one word each from the word operations.
TEST(SplitCommandTailTest, NamesWithBlanksSurviveAsOneWord) {
  ListText options, names;
  SplitCommandTail(" 'my file.txt' \"it's here\" plain /CR", '/', options,
                   names);
  ASSERT_EQ(CountWords(names), 3);
  EXPECT_EQ(Str(ExtractWord(names, 1)), "my file.txt");
  EXPECT_EQ(Str(ExtractWord(names, 2)), "it's here");
  EXPECT_EQ(Str(ExtractWord(names, 3)), "plain");
}

// Names holding a quote character come back whole: the batch would
// otherwise take "it" and "s.txt" for two other files.
TEST(SplitCommandTailTest, NamesWithQuotesSurviveAsOneWord) {
  ListText options, names;
  SplitCommandTail(" \"it's.txt\" 'say\"hi' /CR", '/', options, names);
  // Each name is wrapped in the quote character it does not contain: double quotes around
  // it's.txt, single quotes around say"hi.
  EXPECT_EQ(names.str(), "\"it's.txt\" 'say\"hi'");
  ASSERT_EQ(CountWords(names), 2);
  EXPECT_EQ(Str(ExtractWord(names, 1)), "it's.txt");
  EXPECT_EQ(Str(ExtractWord(names, 2)), "say\"hi");
}

TEST(SplitCommandTailTest, ListsKeepTheirFirst127Characters) {
  // Each 'a b'c of the tail grows to "a b" c and a space in the list.
  std::string tail = " qq ";
  // The tail comes to 4 + 19 * 6 + 4 = 122 characters and fits, so the cut seen below is the
  // list's and not the tail's.
  for (int i = 0; i < 19; ++i) tail += "'a b'c";
  tail += " /CR";
  ASSERT_LE(tail.size(), 127u);
  ListText options, names;
  SplitCommandTail(ListText(tail), '/', options, names);
  std::string expected = "qq ";
  // That makes 3 + 15 * 8 = 123 characters, and 4 more reach 127. The list ends with its quote
  // open, and /CR behind the dropped names is still found.
  for (int i = 0; i < 15; ++i) expected += "\"a b\" c ";
  expected += "\"a b";  // the cut falls inside an item
  EXPECT_EQ(names.str(), expected);
  EXPECT_EQ(names.size(), 127u);
  EXPECT_EQ(options.str(), "CR");
}

// A quote that nothing closes: the word runs to the end of the tail and is
// delivered like any other; the lone quote left behind adds nothing.
TEST(SplitCommandTailTest, UnclosedQuoteEnds) {
  // In it's.txt the apostrophe ends the word it and opens a quoted one that swallows /CR, so no
  // option is left. An open quote does not hide a marker: "/C R is still an option.
  const SplitRow rows[] = {
      {" it's.txt /CR", "", "it \"s.txt /CR\""},
      {" a /CR '", "CR", "a"},
      {" 'abc", "", "abc"},
      {" '", "", ""},
      {" x \"/C R", "\"C R\"", "x"},
      // A name holding a double quote comes back as one word.
      {" '\"", "", "'\"'"},
  };
  for (const SplitRow& row : rows) {
    ListText options, names;
    SplitCommandTail(ListText(row.tail), '/', options, names);
    EXPECT_EQ(options.str(), row.options) << "[" << row.tail << "]";
    EXPECT_EQ(names.str(), row.names) << "[" << row.tail << "]";
  }
}

// Through DOS: its switch character and its command tail, cut at 127.
TEST(SplitCommandLineTest, UsesTheMachinesTailAndSwitchChar) {
  platform::sim::SimMachine machine;
  machine.SetSwitchChar('-');
  // The part before the z's has 13 characters, so 127 - 13 = 114 of them survive the cut. With the
  // hyphen as switch character, /x is a name.
  machine.SetCommandTail(" a.txt /x -cr" + std::string(200, 'z'));
  ListText options, names;
  char switch_char = 0;
  ListText tail;
  EXPECT_EQ(platform::RunGuarded(machine,
                                 [&] {
                                   switch_char = SwitchChar();
                                   tail = CommandTail();
                                   SplitCommandLine(options, names);
                                 }),
            0);
  EXPECT_EQ(switch_char, '-');
  EXPECT_EQ(tail.size(), 127u);
  EXPECT_EQ(names.str(), "a.txt /x");
  EXPECT_EQ(options.str(), "cr" + std::string(127 - 13, 'z'));
}

}  // namespace
}  // namespace zarnel::support
