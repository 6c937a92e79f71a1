#ifndef ZARNEL_SUPPORT_ANSWERS_H_
#define ZARNEL_SUPPORT_ANSWERS_H_

#include "platform/counted_text.h"

namespace zarnel::support {

// What a yes/no question takes from the keyboard, and what Enter confirms.
inline const platform::CharSet AnswerKeys{13, 'J', 'N', 'Y'};
inline const platform::CharSet AnswerLetters{'J', 'N', 'Y'};

// The first key that, upper-cased, is in keys; each code of an extended key
// counts by itself.
char ReadAnswerKey(const platform::CharSet& keys);
// Waits for J, Y or N confirmed by Enter, echoes it after the question and
// leaves the cursor right after "Yes" or "No". True for yes.
bool AskYesNo();
// AskYesNo, then a line end.
bool AskYesNoLine();
// Reads one key and throws it away, both codes of an extended key.
void DrainKey();

}  // namespace zarnel::support

#endif  // ZARNEL_SUPPORT_ANSWERS_H_
