#include "support/command_words.h"

#include <string_view>

#include "platform/runtime.h"

namespace zarnel::support {

namespace {

using platform::CharSet;

// Walks the words of text from the left and counts them. When the count
// reaches target, stores that word's bounds (1-based; first is last + 1 for
// an empty word) and stops. 16 bits, since an empty word at the very end of
// a full text begins at 256.
uint16_t ScanWords(const WordText& text, const CharSet& delimiters,
                   const CharSet& quotes, uint16_t target, uint16_t& first,
                   uint16_t& last) {
  const uint16_t length = static_cast<uint16_t>(text.size());
  auto at = [&text](uint16_t pos) { return text[pos - 1]; };
  uint16_t p = 1;
  uint16_t k = 0;
  for (;;) {
    while (p <= length && delimiters.Has(at(p))) ++p;
    if (p > length) return k;
    if (quotes.Has(at(p))) {
      const char q = at(p);
      ++k;
      uint16_t e = p + 1;
      while (e <= length && at(e) != q) ++e;
      if (k == target) {
        first = p + 1;
        last = e - 1;
        return k;
      }
      p = e + 1;
    } else {
      ++k;
      const uint16_t start = p;
      while (p <= length && !delimiters.Has(at(p)) && !quotes.Has(at(p))) ++p;
      if (k == target) {
        first = start;
        last = p - 1;
        return k;
      }
    }
  }
}

}  // namespace

char UpperChar(char c) {
  const auto code = static_cast<unsigned char>(c);
  if (code >= 'a' && code <= 'z') return static_cast<char>(code - 32);
  switch (code) {
    case 132:
      return static_cast<char>(142);
    case 148:
      return static_cast<char>(153);
    case 129:
      return static_cast<char>(154);
    default:
      return c;
  }
}

WordText UpperText(WordText text) {
  for (size_t i = 0; i < text.size(); ++i) text[i] = UpperChar(text[i]);
  return text;
}

WordText TrimBlanks(WordText text) {
  std::string_view v = text.view();
  const size_t begin = v.find_first_not_of(' ');
  if (begin == std::string_view::npos) return WordText();
  const size_t end = v.find_last_not_of(' ');
  return WordText(v.substr(begin, end - begin + 1));
}

uint8_t CountWordsIn(WordText text, const CharSet& delimiters,
                     const CharSet& quotes) {
  uint16_t first = 0;
  uint16_t last = 0;
  // At most one word per two characters, so the count fits 8 bits.
  return static_cast<uint8_t>(
      ScanWords(text, delimiters, quotes, 0, first, last));
}

uint8_t CountWords(WordText text) {
  return CountWordsIn(text, DefaultDelimiters, DefaultQuotes);
}

void FindWordBounds(WordText text, uint8_t n, const CharSet& delimiters,
                    const CharSet& quotes, uint8_t& first, uint8_t& last) {
  uint16_t word_first = 0;
  uint16_t word_last = 0;
  first = 0;
  if (n == 0) return;
  if (ScanWords(text, delimiters, quotes, n, word_first, word_last) != n) {
    return;
  }
  // A 255-character text ending in a quote has an empty last word at 256,
  // which 8 bits cannot hold: it is reported as missing. Extracting and
  // deleting it come out the same either way (empty, nothing removed).
  if (word_first > 255) return;
  first = static_cast<uint8_t>(word_first);
  last = static_cast<uint8_t>(word_last);
}

WordText ExtractWordIn(WordText text, uint8_t n, const CharSet& delimiters,
                       const CharSet& quotes) {
  uint8_t first = 0;
  uint8_t last = 0;
  FindWordBounds(text, n, delimiters, quotes, first, last);
  if (first == 0 || last < first) return WordText();
  return WordText(text.view().substr(first - 1, last - first + 1));
}

WordText ExtractWord(WordText text, uint8_t n) {
  return ExtractWordIn(text, n, DefaultDelimiters, DefaultQuotes);
}

WordText DeleteWordIn(WordText& text, uint8_t n, const CharSet& delimiters,
                      const CharSet& quotes) {
  uint8_t first = 0;
  uint8_t last = 0;
  FindWordBounds(text, n, delimiters, quotes, first, last);
  if (first == 0) return TrimBlanks(text);
  const std::string_view v = text.view();
  size_t f = first;  // 1-based
  WordText rest(v.substr(0, f - 1));
  rest.Append(v.substr(last));  // last is f - 1 for an empty word
  // The quotes of a deleted quoted word now stand side by side at f - 1, f.
  if (f > 1 && rest.size() > 1 && f <= rest.size() &&
      rest[f - 1] == rest[f - 2] && quotes.Has(rest[f - 1])) {
    const std::string_view r = rest.view();
    WordText joined(r.substr(0, f - 2));
    joined.Append(r.substr(f));
    rest = joined;
  }
  text = rest;
  return TrimBlanks(text);
}

WordText DeleteWord(WordText text, uint8_t n) {
  return DeleteWordIn(text, n, DefaultDelimiters, DefaultQuotes);
}

char SwitchChar() { return platform::Dos().SwitchChar(); }

ListText CommandTail() { return platform::Dos().CommandTail(); }

void SplitCommandTail(ListText tail, char switch_char, ListText& options,
                      ListText& names) {
  const CharSet markers{'-', static_cast<unsigned char>(switch_char)};
  options.Clear();
  names.Clear();
  WordText rest = TrimBlanks(tail);
  while (!rest.empty()) {
    WordText item = ExtractWord(rest, 1);
    ListText* target = &names;
    if (!item.empty() && markers.Has(item[0])) {
      item = WordText(item.view().substr(1));
      target = &options;
    }
    // An item that the word scan would split again goes between quotes: a
    // blank, or an apostrophe (it's.txt), between double quotes; a double
    // quote without an apostrophe between apostrophes.
    std::string_view v = item.view();
    bool blank = v.find(' ') != std::string_view::npos;
    bool apostrophe = v.find('\'') != std::string_view::npos;
    bool quote = v.find('"') != std::string_view::npos;
    char around = 0;
    if (blank || apostrophe) around = '"';
    if (quote && !apostrophe) around = '\'';
    if (quote && apostrophe) around = blank ? '"' : 0;
    if (around != 0) target->Append(around);
    target->Append(item);
    if (around != 0) target->Append(around);
    target->Append(' ');
    // A quote that nothing closes runs to the end of the tail as one word;
    // deleting it leaves the lone quote, whose empty word never goes away.
    // So the split ends once a deletion no longer shortens the rest.
    WordText next = DeleteWord(rest, 1);
    if (next.size() >= rest.size()) break;
    rest = next;
  }
  options = TrimBlanks(options);
  names = TrimBlanks(names);
}

void SplitCommandLine(ListText& options, ListText& names) {
  const char switch_char = SwitchChar();
  SplitCommandTail(CommandTail(), switch_char, options, names);
}

}  // namespace zarnel::support
