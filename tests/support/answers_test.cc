/*
 * Checks the yes/no question and the draining of keys by typing keys into a simulated machine
 * beforehand and comparing what reaches its screen. Ask does the shared work for the question
 * tests: it starts the console in a guarded run, writes the question, calls the function under
 * test and cuts the log down to what followed the question. A break ends the run inside the
 * waiting call, so the code after that call is not reached and the exit code is 255.
 */
#include "support/answers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/sim/sim_machine.h"
#include "platform/text_stream.h"

namespace zarnel::support {
namespace {

using platform::sim::SimMachine;

constexpr char kQuestion[] = "Overwrite A.TXT? ";

// Runs the question on the screen; what the screen got after the question.
struct Asked {
  int code = -1;
  // Set after the function under test returns, so it stays false when the run ends during the
  // wait; yes means nothing then.
  bool answered = false;
  bool yes = false;
  std::string echo;
};

Asked Ask(SimMachine& machine, bool (*ask)()) {
  Asked asked;
  asked.code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    platform::Write(platform::CurrentRun().output, kQuestion);
    platform::CheckIo();
    asked.yes = ask();
    asked.answered = true;
  });
  // Read after the run, so the echo includes the ^C that a break puts on the screen.
  const std::string& log = machine.ScreenLog();
  size_t at = log.find(kQuestion);
  if (at != std::string::npos)
    asked.echo = log.substr(at + std::string(kQuestion).size());
  return asked;
}

TEST(AskYesNoTest, TheLastLetterConfirmedByEnterIsTheAnswer) {
  // Both previews are five characters wide and step back five, so either one covers the other
  // completely. The final text blanks the question mark and steps back two, to just after the
  // word.
  const std::string yes_echo = "Yes ?\b\b\b\b\b";
  const std::string no_echo = "No ? \b\b\b\b\b";
  const std::string yes_end = "Yes  \b\b";
  const std::string no_end = "No  \b\b";
  struct Case {
    const char* keys;
    bool yes;
    std::string echo;
  };
  const Case cases[] = {
      {"y\r", true, yes_echo + yes_end},
      {"Y\r", true, yes_echo + yes_end},
      {"j\r", true, yes_echo + yes_end},
      {"J\r", true, yes_echo + yes_end},
      {"n\r", false, no_echo + no_end},
      {"N\r", false, no_echo + no_end},
      {"ny\r", true, no_echo + yes_echo + yes_end},
      {"yn\r", false, yes_echo + no_echo + no_end},
      {"yy\r", true, yes_echo + yes_echo + yes_end},
      // Enter with no answer shown and every other key are passed over.
      {"\r\x1b q1y\r", true, yes_echo + yes_end},
  };
  for (const Case& c : cases) {
    SimMachine machine;
    machine.TypeKeys(c.keys);
    Asked asked = Ask(machine, AskYesNo);
    SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
    EXPECT_EQ(asked.code, 0);
    EXPECT_EQ(asked.yes, c.yes);
    EXPECT_EQ(asked.echo, c.echo);
    const std::string shown = c.yes ? "Yes" : "No";
    EXPECT_EQ(machine.ScreenLines()[0], kQuestion + shown);
    EXPECT_EQ(machine.CursorRow(), 0);
    // Rows count from 0 and columns from 1: the question takes 17 columns, so the cursor is at 21
    // after Yes and at 20 after No.
    EXPECT_EQ(
        machine.CursorColumn(),
        static_cast<int>(std::string(kQuestion).size() + shown.size()) + 1);
    EXPECT_FALSE(machine.KeyPending());
  }
}

TEST(AskYesNoTest, WithoutALetterNothingIsEchoedAndTheQuestionWaits) {
  SimMachine machine;
  // An Enter, Escape, a space and an extended key (F1), then no more keys:
  // the simulated keyboard ends the wait as Ctrl-Break does.
  machine.TypeKeys("\r\x1b ");
  machine.TypeExtendedKey(59);
  Asked asked = Ask(machine, AskYesNo);
  EXPECT_FALSE(asked.answered);
  EXPECT_EQ(asked.code, 255);
  EXPECT_EQ(asked.echo, "^C\r\n");
}

TEST(AskYesNoTest, SecondCodeOfAnExtendedKeyCountsLikeATypedCharacter) {
  SimMachine machine;
  // The 0 is passed over as no answer, and 89 then counts as a typed Y.
  machine.TypeExtendedKey(89);  // Shift-F6: 0 and then the code of "Y"
  machine.TypeKeys("\r");
  Asked asked = Ask(machine, AskYesNo);
  EXPECT_EQ(asked.code, 0);
  EXPECT_TRUE(asked.yes);
}

TEST(AskYesNoTest, CtrlBreakWhileWaitingEndsTheProgramWith255) {
  SimMachine machine;
  machine.TypeKeys("y");
  // Queued between the letter and Enter, so the preview is shown but never confirmed.
  machine.QueueBreak();
  machine.TypeKeys("\r");
  Asked asked = Ask(machine, AskYesNo);
  EXPECT_FALSE(asked.answered);
  EXPECT_EQ(asked.code, 255);
  EXPECT_EQ(asked.echo, "Yes ?\b\b\b\b\b^C\r\n");
}

TEST(AskYesNoLineTest, EndsTheLineAfterTheAnswer) {
  SimMachine machine;
  machine.TypeKeys("n\r");
  Asked asked = Ask(machine, AskYesNoLine);
  EXPECT_EQ(asked.code, 0);
  EXPECT_FALSE(asked.yes);
  EXPECT_EQ(asked.echo, "No ? \b\b\b\b\bNo  \b\b\r\n");
  EXPECT_EQ(machine.ScreenLines()[0], std::string(kQuestion) + "No");
  EXPECT_EQ(machine.CursorRow(), 1);
  EXPECT_EQ(machine.CursorColumn(), 1);
}

TEST(DrainKeyTest, RemovesOneWholeKey) {
  SimMachine machine;
  machine.TypeExtendedKey(72);  // Up
  machine.TypeKeys("ab");
  int code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    DrainKey();
    // Up is two codes, 0 and 72. Had the first drain taken only the 0, this would read 72, an H.
    EXPECT_EQ(platform::ReadKey(), 'a');
    DrainKey();
    EXPECT_FALSE(platform::KeyPending());
  });
  EXPECT_EQ(code, 0);
}

TEST(DrainKeyTest, DrainingWhileAKeyIsPendingEmptiesTheKeyboard) {
  SimMachine machine;
  machine.TypeKeys("x");
  machine.TypeExtendedKey(80);
  machine.TypeExtendedKey(0x3B);
  machine.TypeKeys("y\r");
  int drained = 0;
  int code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    while (platform::KeyPending()) {
      DrainKey();
      ++drained;
    }
  });
  EXPECT_EQ(code, 0);
  // Seven codes make five keys: x, two extended keys of two codes each, y and Enter.
  EXPECT_EQ(drained, 5);
  EXPECT_FALSE(machine.KeyPending());
}

TEST(DrainKeyTest, CtrlBreakWhileWaitingEndsTheProgramWith255) {
  SimMachine machine;
  machine.QueueBreak();
  // A key waiting behind the break does not let the drain return.
  machine.TypeKeys("a");
  bool returned = false;
  int code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    DrainKey();
    returned = true;
  });
  EXPECT_EQ(code, 255);
  EXPECT_FALSE(returned);
  EXPECT_EQ(machine.ScreenLines()[0], "^C");
}

}  // namespace
}  // namespace zarnel::support
