#include "app/program.h"

#include <string_view>

#include "app/strip_conversion.h"
#include "driver/conversion.h"
#include "platform/console.h"
#include "platform/runtime.h"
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

void MainBlock() {
  WriteBanner();
  bool show_help = !support::StdinRedirected() && ParamCount() == 0;
  if (!show_help) {
    CountedText<127> option_text;
    CountedText<127> name_text;
    support::SplitCommandLine(option_text, name_text);
    option_text = support::UpperText(option_text);
    show_help = true;
    uint8_t strip_char = 0;  // the StripChar
    if (support::CountWords(name_text) > 2) {
      WriteOutputLine();
      WriteOutputLine("too many arguments\a");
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
        WriteOutputLine(option_text.view());
        show_help = true;
      }
    }
    if (!show_help) {
      WriteOutputLine();
      driver::ProcessArguments(name_text, StripRoutine(strip_char));
      platform::Halt(0);
    }
  }
  for (std::string_view line : kHelp) WriteOutputLine(line);
  platform::Halt(1);
}

}  // namespace

std::span<const std::string_view> HelpText() { return kHelp; }

int RunProgram(platform::Machine& machine) {
  return platform::RunGuarded(machine, [] {
    platform::StartConsole();
    support::CheckDosVersion();
    support::OpenConsoleChannel();
    MainBlock();
  });
}

}  // namespace zarnel::app
