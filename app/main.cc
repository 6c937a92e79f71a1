#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "app/front_door.h"
#include "app/program.h"
#include "platform/host/host_machine.h"
#include "platform/host/processors.h"
#include "platform/host/terminal_signals.h"
#include "platform/shown_text.h"

namespace {

template <typename Lines>
void PutLines(const Lines& lines) {
  for (std::string_view line : lines) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }
}

// --help and --version answer as every Unix tool does: on standard output,
// with exit code 0, before anything else. The DOS options stay as they are.
int AnswerUnixFlag(std::string_view flag) {
  if (flag == "--help") {
    // The screen's opening empty line stays on the screen.
    auto lines = zarnel::app::HelpText();
    if (!lines.empty() && lines.front().empty()) lines = lines.subspan(1);
    PutLines(lines);
    PutLines(zarnel::app::LongOptionsHelp());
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
  namespace host = zarnel::platform::host;
  // Under a memory limit so tight that the words cannot be sorted out, the
  // run ends as when the machine cannot be built.
  std::new_handler previous = std::set_new_handler(host::EndHeapFullAtStart);
  zarnel::app::FrontDoor door = zarnel::app::ReadFrontDoor(argc, argv);
  if (!door.answer.empty()) return AnswerUnixFlag(door.answer);
  zarnel::app::LongOptions& options = door.options;
  const int usage_code = options.check ? 2 : 1;
  if (!door.error.empty()) {
    std::fprintf(stderr, "zarnel: %s\n",
                 zarnel::platform::ShownText(door.error).c_str());
    return usage_code;
  }
  host::CommandWords line;
  line.words = std::move(door.words);
  line.names_from = door.names_from;
  line.listed = options.UnixForm();
  line.names_file_given = options.names_file_given;
  line.names_file = options.names_file;
  std::set_new_handler(previous);
  int code = usage_code;
  {
    auto machine = host::MakeHostMachine(line, &code);
    if (!machine) return options.check ? 2 : code;
    options.workers = zarnel::app::WorkersFor(
        options.jobs, options.UnixForm(), host::UsableProcessors);
    code = zarnel::app::RunProgram(*machine, options);
  }  // the terminal is restored here
  zarnel::platform::host::EndAsInterruptedIfBroken(code);
  return code;
}
