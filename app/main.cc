#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/program.h"
#include "platform/host/host_machine.h"
#include "platform/host/terminal_signals.h"

namespace {

// --help and --version answer as every Unix tool does: on standard output,
// with exit code 0, before anything else. The DOS options stay as they are.
int AnswerUnixFlag(std::string_view flag) {
  if (flag == "--help" || flag == "-h") {
    // The screen's opening empty line stays on the screen.
    auto lines = zarnel::app::HelpText();
    if (!lines.empty() && lines.front().empty()) lines = lines.subspan(1);
    for (std::string_view line : lines) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
    }
  } else {
    std::fputs("zarnel " ZARNEL_VERSION "\n", stdout);
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "zarnel: standard output: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "--help" || word == "-h" || word == "--version" ||
        word == "-V") {
      return AnswerUnixFlag(word);
    }
  }
  int code = 1;
  {
    auto machine = zarnel::platform::host::MakeHostMachine(argc, argv, &code);
    if (!machine) return code;
    code = zarnel::app::RunProgram(*machine);
  }  // the terminal is restored here
  zarnel::platform::host::EndAsInterruptedIfBroken(code);
  return code;
}
