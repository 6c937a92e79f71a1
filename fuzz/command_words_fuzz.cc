// The word operations under random delimiter and quote sets, and the split
// of a command tail into options and names.
//
// Invariants:
// - every operation terminates (libFuzzer's timeout catches a loop);
// - the words and their bounds are those of a plain reference scan: first
//   in 1..L+1, last in first-1..L, the words in order without overlap; a
//   missing word gives first 0 and leaves last alone;
// - ExtractWordIn gives the characters between the bounds;
// - DeleteWordIn never lengthens the text: it removes exactly the word, and
//   the two quotes around it when they end up side by side; the result is
//   the changed text trimmed;
// - SplitCommandTail gives the lists that the words of the trimmed tail
//   make, each list trimmed, an item quoted where the word scan would
//   split it; a list that was not cut reads back, word by word, as its
//   non-empty items (unless an item holds both quote characters).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "support/command_words.h"

namespace {

using zarnel::platform::CharSet;
using zarnel::support::ListText;
using zarnel::support::WordText;

struct Bounds {
  size_t first;  // 1-based
  size_t last;
  bool closed;  // a quoted word with its closing quote, or unquoted
};

// The word scan as plainly as it can be written.
std::vector<Bounds> ReferenceWords(std::string_view t, const CharSet& d,
                                   const CharSet& q) {
  std::vector<Bounds> words;
  size_t i = 0;  // 0-based
  for (;;) {
    while (i < t.size() && d.Has(t[i])) ++i;
    if (i >= t.size()) return words;
    if (q.Has(t[i])) {
      size_t close = t.find(t[i], i + 1);
      bool closed = close != std::string_view::npos;
      if (!closed) close = t.size();
      words.push_back({i + 2, close, closed});
      i = close + 1;
    } else {
      size_t start = i;
      while (i < t.size() && !d.Has(t[i]) && !q.Has(t[i])) ++i;
      words.push_back({start + 1, i, true});
    }
  }
}

std::string Trim(std::string_view s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

CharSet TakeSet(FuzzedDataProvider& in) {
  CharSet set;
  int n = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; ++i) set.Add(in.ConsumeIntegral<char>());
  return set;
}

void CheckWordOperations(const WordText& text, const CharSet& d,
                         const CharSet& q) {
  const std::string_view t = text.view();
  const std::vector<Bounds> ref = ReferenceWords(t, d, q);
  const uint8_t count = zarnel::support::CountWordsIn(text, d, q);
  FUZZ_CHECK(count == ref.size());

  for (size_t n = 0; n <= ref.size() + 1 && n <= 255; ++n) {
    uint8_t first = 0xEE;
    uint8_t last = 0xEE;
    zarnel::support::FindWordBounds(text, static_cast<uint8_t>(n), d, q, first,
                                    last);
    const bool exists = n >= 1 && n <= ref.size() && ref[n - 1].first <= 255;
    if (!exists) {
      FUZZ_CHECK(first == 0);
      FUZZ_CHECK(last == 0xEE);
    } else {
      const Bounds& b = ref[n - 1];
      FUZZ_CHECK(first >= 1 && first <= t.size() + 1);
      FUZZ_CHECK(last + 1 >= first && last <= t.size());
      FUZZ_CHECK(first == b.first && last == b.last);
      if (n > 1) FUZZ_CHECK(first > ref[n - 2].last);
    }

    const WordText word =
        zarnel::support::ExtractWordIn(text, static_cast<uint8_t>(n), d, q);
    if (exists) {
      FUZZ_CHECK(word.view() == t.substr(first - 1, last - first + 1));
    } else {
      FUZZ_CHECK(word.empty());
    }

    WordText changed = text;
    const WordText result =
        zarnel::support::DeleteWordIn(changed, static_cast<uint8_t>(n), d, q);
    FUZZ_CHECK(changed.size() <= t.size());
    FUZZ_CHECK(result.size() <= t.size());
    FUZZ_CHECK(result.view() == Trim(changed.view()));
    if (!exists) {
      FUZZ_CHECK(changed.view() == t);
      continue;
    }
    std::string expect(t.substr(0, first - 1));
    expect += t.substr(last);
    const size_t f = first;
    if (f > 1 && expect.size() > 1 && f <= expect.size() &&
        expect[f - 1] == expect[f - 2] && q.Has(expect[f - 1])) {
      expect.erase(f - 2, 2);
    }
    FUZZ_CHECK(changed.view() == expect);
  }
}

struct Lists {
  std::string options;
  std::string names;
  bool cut = false;
};

// The lists that the words of the tail make.
Lists ReferenceSplit(std::string_view tail, char switch_char,
                     std::vector<std::string>& option_items,
                     std::vector<std::string>& name_items) {
  const CharSet delimiters{' '};
  const CharSet quotes{'"', '\''};
  const std::string rest = Trim(tail);
  Lists lists;
  for (const Bounds& b : ReferenceWords(rest, delimiters, quotes)) {
    std::string item = rest.substr(b.first - 1, b.last + 1 - b.first);
    std::string* target = &lists.names;
    std::vector<std::string>* items = &name_items;
    if (!item.empty() && (item[0] == '-' || item[0] == switch_char)) {
      item.erase(0, 1);
      target = &lists.options;
      items = &option_items;
    }
    // Quoted so that the word scan sees one word again: a blank or an
    // apostrophe between double quotes, a double quote between apostrophes;
    // both kinds can only be helped when a blank forces the quotes.
    const bool blank = item.find(' ') != std::string::npos;
    const bool apostrophe = item.find('\'') != std::string::npos;
    const bool quote = item.find('"') != std::string::npos;
    std::string around;
    if (quote && apostrophe) {
      if (blank) around = "\"";
    } else if (quote) {
      around = "'";
    } else if (blank || apostrophe) {
      around = "\"";
    }
    *target += around + item + around + ' ';
    if (!item.empty()) items->push_back(item);
  }
  lists.cut = lists.options.size() > 127 || lists.names.size() > 127;
  lists.options = Trim(std::string_view(lists.options).substr(0, 127));
  lists.names = Trim(std::string_view(lists.names).substr(0, 127));
  return lists;
}

// An item with both quote characters cannot be quoted with either.
bool HasBothQuotes(const std::vector<std::string>& items) {
  for (const std::string& s : items) {
    if (s.find('"') != std::string::npos && s.find('\'') != std::string::npos) {
      return true;
    }
  }
  return false;
}

void CheckReadsBack(const ListText& list,
                    const std::vector<std::string>& items) {
  const WordText text = list;
  FUZZ_CHECK(zarnel::support::CountWords(text) == items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    FUZZ_CHECK(zarnel::support::ExtractWord(text, static_cast<uint8_t>(i + 1))
                   .view() == items[i]);
  }
}

void CheckSplit(const ListText& tail, char switch_char) {
  ListText options = "stale";
  ListText names = "stale";
  zarnel::support::SplitCommandTail(tail, switch_char, options, names);
  for (const ListText* list : {&options, &names}) {
    FUZZ_CHECK(list->empty() ||
               (list->view().front() != ' ' && list->back() != ' '));
  }
  std::vector<std::string> option_items;
  std::vector<std::string> name_items;
  const Lists ref =
      ReferenceSplit(tail.view(), switch_char, option_items, name_items);
  FUZZ_CHECK(options.view() == ref.options);
  FUZZ_CHECK(names.view() == ref.names);
  if (!ref.cut && !HasBothQuotes(option_items) && !HasBothQuotes(name_items)) {
    CheckReadsBack(options, option_items);
    CheckReadsBack(names, name_items);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const char switch_char = in.ConsumeIntegral<char>();
  const bool default_sets = in.ConsumeBool();
  CharSet delimiters = zarnel::support::DefaultDelimiters;
  CharSet quotes = zarnel::support::DefaultQuotes;
  if (!default_sets) {
    delimiters = TakeSet(in);
    quotes = TakeSet(in);
  }
  const std::string rest = in.ConsumeRemainingBytesAsString();
  const WordText text = rest;
  CheckWordOperations(text, delimiters, quotes);
  CheckSplit(ListText(rest), switch_char);
  return 0;
}
