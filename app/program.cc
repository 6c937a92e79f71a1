/*
 * Performs one run of the program on a given machine, from console start-up to exit code.
 * RunProgram makes the start-up calls and then MainBlock inside RunGuarded, whose result is the
 * run's code. MainBlock copies the long options into the current run's state, splits the command
 * tail into option text and name text, and then either hands a conversion to the driver or prints
 * the help. It ends through Halt, so what it learns about matches travels back through the found
 * reference.
 */
#include "app/program.h"

#include <string>
#include <string_view>

#include "app/strip_conversion.h"
#include "driver/conversion.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/shown_text.h"
#include "support/command_words.h"
#include "support/console_dos.h"

namespace zarnel::app {

using platform::CountedText;
using platform::CurrentRun;
using platform::WriteOutput;
using platform::WriteOutputLine;

namespace {

constexpr std::string_view kNotice =
    "Line-end stripper for POSIX hosts, 2026, the Zarnel developers.";

constexpr std::string_view kHelp[] = {
    "",
    "Filter for Text-Files",
    "Removes all Carriage Return or Line Feed characters",
    "",
    "Syntax: \"Zarnel [infile [outfile]] /option\"",
    "infile may be omitted when using the program as filter",
    "",
    "Options: (you must specify exactly one option)",
    "CR to remove Carriage Return characters",
    "LF to remove Line Feed characters",
    "",
    "remove CR's to make a text readable for unix",
};

// The words of the command tail, a word being a run of codes above 32.
int ParamCount() {
  CountedText<127> tail = platform::Dos().CommandTail();
  int count = 0;
  bool in_word = false;
  for (size_t i = 0; i < tail.size(); ++i) {
    // Without the cast a byte from 128 up could be negative where char is signed, and would split
    // a word.
    bool word_char = static_cast<unsigned char>(tail[i]) > 32;
    if (word_char && !in_word) ++count;
    in_word = word_char;
  }
  return count;
}

void WriteBanner() {
  WriteOutputLine();
  platform::HighIntensity();
  WriteOutput("Zarnel");
  platform::NormalAttribute();
  WriteOutputLine(" Verstion " ZARNEL_VERSION);
  WriteOutputLine(kNotice);
}

void MainBlock(const LongOptions& options, bool& found) {
  platform::RunState& run = CurrentRun();
  run.quiet = options.quiet;
  run.touch = options.touch;
  run.overwrite = options.no_clobber ? platform::RunState::Overwrite::kKeep
                  : options.force    ? platform::RunState::Overwrite::kReplace
                                     : platform::RunState::Overwrite::kAsk;
  run.ending.report_on_screen = options.check;
  // Names from a list (--files0-from) are names given as well.
  bool listed = !platform::Dos().ListedNames().empty() ||
                platform::Dos().NamesStreamed();
  CountedText<127> option_text;
  CountedText<127> name_text;
  support::SplitCommandLine(option_text, name_text);
  // Long options that do not go together end the run before its banner.
  std::string misuse =
      CheckTogether(options, listed || support::CountWords(name_text) > 0);
  // The 1 given to Halt here comes out of RunProgram as 2 under --check, because CheckExitCode
  // turns ordinary failures into 2.
  if (!misuse.empty()) {
    WriteOutputLine("zarnel: " + platform::ShownText(misuse));
    platform::Halt(1);
  }
  if (!options.quiet) WriteBanner();
  // A bare run with redirected input is not sent to the help at once: it goes on as a filter,
  // finds 0 option words and gets the message about exactly one option first.
  bool show_help = !support::StdinRedirected() && ParamCount() == 0 && !listed;
  bool too_many = false;
  if (!show_help) {
    option_text = support::UpperText(option_text);
    // Help is assumed until a single known option is seen, so each refusal below falls through to
    // the help text and exit code 1. strip_char is still 0 on those paths and is not used there.
    show_help = true;
    uint8_t strip_char = 0;  // the StripChar
    if (support::CountWords(name_text) > 2) {
      WriteOutputLine();
      WriteOutputLine("too many arguments\a");
      too_many = true;
    } else if (support::CountWords(option_text) != 1) {
      WriteOutputLine();
      WriteOutputLine("you must specify exactly one option\a");
    } else {
      show_help = false;
      if (option_text == "CR") {
        strip_char = 13;
      } else if (option_text == "LF") {
        strip_char = 10;
      } else {
        platform::Write(CurrentRun().output, "unknown option ");
        WriteOutputLine(platform::ShownText(option_text.view()));
        show_help = true;
      }
    }
    if (!show_help) {
      if (!options.quiet) WriteOutputLine();
      if (options.UnixForm()) {
        // Only this branch sets found; on every other path it keeps the false from RunProgram.
        found = driver::ProcessNameList(
            options, StripRoutine(strip_char, options.bytes),
            StripPure(strip_char), StripCounter(strip_char, options.bytes));
      } else {
        driver::ProcessArguments(name_text,
                                 StripRoutine(strip_char, options.bytes),
                                 StripPure(strip_char),
                                 options.workers);
      }
      // The help below must not follow a conversion, so the run ends here. With --check and found
      // true, this 0 becomes 1 in RunProgram.
      platform::Halt(0);
    }
  }
  for (std::string_view line : kHelp) WriteOutputLine(line);
  if (too_many) {
    // The shell's expansion of a wildcard is the likely cause on this host.
    std::string hint = "zarnel: ";
    hint += platform::kWildcardHint;
    WriteOutputLine(hint);
  }
  platform::Halt(1);
}

}  // namespace

std::span<const std::string_view> HelpText() { return kHelp; }

int RunProgram(platform::Machine& machine) {
  return RunProgram(machine, LongOptions());
}

int RunProgram(platform::Machine& machine, const LongOptions& options) {
  // Declared outside the guarded call so that it outlives a run cut short by Halt and can still be
  // read for the exit code.
  bool found = false;
  int code = platform::RunGuarded(machine, [&] {
    platform::StartConsole();
    support::CheckDosVersion();
    support::OpenConsoleChannel();
    MainBlock(options, found);
  });
  return options.check ? CheckExitCode(code, found) : code;
}

}  // namespace zarnel::app
