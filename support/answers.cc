#include "support/answers.h"

#include <string_view>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/text_stream.h"
#include "support/command_words.h"

namespace zarnel::support {

char ReadAnswerKey(const platform::CharSet& keys) {
  for (;;) {
    char key = UpperChar(static_cast<char>(platform::ReadKey()));
    if (keys.Has(key)) return key;
  }
}

// Each group of echo characters is one write, shown at once.
bool AskYesNo() {
  char shown = ' ';
  for (;;) {
    char key = ReadAnswerKey(AnswerKeys);
    if (key == 'J' || key == 'Y') {
      // Both echoes are five characters, so each covers the other.
      platform::WriteOutput("Yes ?\b\b\b\b\b");
      shown = key;
    } else if (key == 'N') {
      platform::WriteOutput("No ? \b\b\b\b\b");
      shown = key;
    }
    if (key == '\r' && AnswerLetters.Has(shown)) break;
  }
  platform::EndQuestion();
  platform::WriteOutput(shown == 'N' ? "No" : "Yes");
  // Covers the " ?" of the echo and comes back to the end of the answer.
  platform::WriteOutput("  \b\b");
  return shown != 'N';
}

bool AskYesNoLine() {
  bool yes = AskYesNo();
  platform::WriteOutput("\r\n");
  return yes;
}

void DrainKey() {
  if (platform::ReadKey() == 0 && platform::KeyPending()) platform::ReadKey();
}

}  // namespace zarnel::support
