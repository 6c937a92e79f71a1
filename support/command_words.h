#ifndef ZARNEL_SUPPORT_COMMAND_WORDS_H_
#define ZARNEL_SUPPORT_COMMAND_WORDS_H_

#include <cstdint>

#include "platform/counted_text.h"

namespace zarnel::support {

// Texts of the word operations, and the command tail with its two lists.
using WordText = platform::CountedText<255>;
using ListText = platform::CountedText<127>;

// Words are separated by spaces and may be enclosed in " or '.
inline const platform::CharSet DefaultDelimiters{' '};
inline const platform::CharSet DefaultQuotes{'"', '\''};

// a-z and the code page 437 umlauts a, o, u with diaeresis; nothing else.
char UpperChar(char c);
WordText UpperText(WordText text);
// Only the space is a blank.
WordText TrimBlanks(WordText text);

uint8_t CountWords(WordText text);
// Positions count from 1. first is 0 when there is no n-th word; last is
// then left as it was.
void FindWordBounds(WordText text, uint8_t n,
                    const platform::CharSet& delimiters,
                    const platform::CharSet& quotes, uint8_t& first,
                    uint8_t& last);
WordText ExtractWord(WordText text, uint8_t n);
// Removes the n-th word from text in place (with its quotes when it was
// quoted) and returns the result trimmed; text itself stays untrimmed.
WordText DeleteWordIn(WordText& text, uint8_t n,
                      const platform::CharSet& delimiters,
                      const platform::CharSet& quotes);
WordText DeleteWord(WordText text, uint8_t n);

// The module's internals, visible for tests and fuzzers only.
uint8_t CountWordsIn(WordText text, const platform::CharSet& delimiters,
                     const platform::CharSet& quotes);
WordText ExtractWordIn(WordText text, uint8_t n,
                       const platform::CharSet& delimiters,
                       const platform::CharSet& quotes);

// What DOS reports; both need a running platform::RunState.
char SwitchChar();
ListText CommandTail();

// Splits a command tail into options (without their marker, '-' or
// switch_char) and names, each list space-separated and trimmed. An item
// holding a space or an apostrophe is put between double quotes, one holding
// a double quote between apostrophes, so that the word operations see one
// word again.
void SplitCommandTail(ListText tail, char switch_char, ListText& options,
                      ListText& names);
// SplitCommandTail over DOS's command tail and switch character.
void SplitCommandLine(ListText& options, ListText& names);

}  // namespace zarnel::support

#endif  // ZARNEL_SUPPORT_COMMAND_WORDS_H_
