#include "platform/host/host_machine.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/host/command_tail.h"
#include "platform/host/console_model.h"
#include "platform/host/host_console.h"
#include "platform/host/host_dos.h"
#include "platform/host/standard_handles.h"
#include "platform/shown_text.h"
#include "platform/termination.h"

namespace zarnel::platform::host {
namespace {

constexpr size_t kHeapSize = 256u << 20;

// A start-up failure, on standard error; the name or setting in it may hold
// control characters, which are shown, not sent: all of them, as such a
// message has none of its own (not even a bell).
void Complain(const std::string& message) {
  std::fprintf(stderr, "zarnel: %s\n", ShownText(message).c_str());
}

// Owns the two halves; the console outlives DOS, whose standard handles
// use it.
class HostMachine : public Machine {
 public:
  HostMachine(std::unique_ptr<HostConsole> console,
              std::unique_ptr<HostDos> dos, bool names_given,
              unsigned closed_at_start)
      : console_(std::move(console)), dos_(std::move(dos)) {
    auto standard = std::make_unique<StandardHandles>(
        *console_, [this] { EndByBrokenPipe(); }, names_given);
    standard->NoteClosedAtStart(closed_at_start);
    dos_->SetStandardHandles(std::move(standard));
  }

  DosServices& Dos() override { return *dos_; }
  ScreenKeyboard& Screen() override { return *console_; }
  size_t HeapSize() override { return kHeapSize; }

 private:
  // As a reader that went away ends every filter: by SIGPIPE, after the
  // terminal is restored.
  [[noreturn]] void EndByBrokenPipe() {
    dos_->DiskReset();  // the replacements held back are done first
    console_.reset();
    signal(SIGPIPE, SIG_DFL);
    raise(SIGPIPE);
    _exit(128 + SIGPIPE);
  }

  std::unique_ptr<HostConsole> console_;
  std::unique_ptr<HostDos> dos_;
};

std::unique_ptr<Machine> MakeMachine(const CommandWords& line,
                                     unsigned closed_at_start);

// Memory ran out before the program could start (a directory on the way
// too large for a memory limit): the heap's run-time error and its report,
// on standard output as every report, else on the screen.
int ReportHeapFullAtStart(std::source_location where) {
  ReportLine line(kErrHeapFull, LocationOf(where));
  if (write(STDOUT_FILENO, line.text, line.size) != line.size &&
      write(STDERR_FILENO, line.text, line.size) != line.size) {
    // Nowhere to say it: the exit code still does.
  }
  return kErrHeapFull;
}

}  // namespace

// Nothing of the run exists yet that the way out would have to settle.
void EndHeapFullAtStart() {
  _exit(ReportHeapFullAtStart(std::source_location::current()));
}

std::unique_ptr<Machine> MakeHostMachine(int argc, char** argv,
                                         int* start_code) {
  return MakeHostMachine(WordsOf(argc, argv), start_code);
}

std::unique_ptr<Machine> MakeHostMachine(const CommandWords& line,
                                         int* start_code) {
  // Before anything is opened: no file of the run may take these numbers.
  unsigned closed_at_start = OpenClosedStandardDescriptors();
  // A file size limit is a full disk (a short write, 101), not the end.
  signal(SIGXFSZ, SIG_IGN);
  // So tight a limit may leave no memory for the exception itself (the
  // runtime's emergency pool could not be made either): then the run ends
  // here, with the same report, rather than in std::terminate.
  std::new_handler previous = std::set_new_handler(EndHeapFullAtStart);
  try {
    auto machine = MakeMachine(line, closed_at_start);
    std::set_new_handler(previous);
    return machine;
  } catch (const std::bad_alloc&) {
    std::set_new_handler(previous);
    int code = ReportHeapFullAtStart(std::source_location::current());
    if (start_code) *start_code = code;
    return nullptr;
  }
}

namespace {

std::unique_ptr<Machine> MakeMachine(const CommandWords& line,
                                     unsigned closed_at_start) {
  const char* switch_env = std::getenv("ZARNEL_SWITCHAR");
  char switch_char = (switch_env && switch_env[0]) ? switch_env[0] : '/';
  auto dos = std::make_unique<HostDos>();
  const char* drives = std::getenv("ZARNEL_DRIVES");
  std::string error = dos->Init(drives ? drives : "");
  if (!error.empty()) {
    Complain(error);
    return nullptr;
  }
  HostConsole::Options options;
  const char* term = std::getenv("TERM");
  const char* no_color = std::getenv("NO_COLOR");
  bool dumb = term && std::strcmp(term, "dumb") == 0;
  options.attributes = !(no_color && no_color[0]) && !dumb;
  options.escapes = !dumb;
  const ToDosForm to_dos = [&](std::string_view word, bool shortest,
                               std::string* why) {
    return dos->ToDosArgument(word, shortest, why);
  };
  std::vector<ListedName> listed;
  if (line.listed) listed = ListNames(line, switch_char, to_dos, error);
  std::unique_ptr<NameStream> names_stream;
  if (error.empty() && line.names_file_given) {
    if (!listed.empty()) {
      error = "--files0-from takes no names on the command line beside it";
    } else {
      std::string why;
      names_stream = NameStream::Open(line.names_file, why);
      if (!names_stream) error = ShownText(line.names_file) + ": " + why;
    }
  }
  std::string tail;
  if (error.empty()) tail = BuildTail(line, switch_char, to_dos, error);
  if (!error.empty()) {
    Complain(error);
    if (!line.listed && NameCount(line, switch_char) > 2)
      Complain(std::string(kWildcardHint));
    return nullptr;
  }
  bool names_given = names_stream || (line.listed ? !listed.empty()
                                                   : NamesGiven(line, switch_char));
  dos->SetCommandLine(std::move(tail), switch_char);
  dos->SetListedNames(std::move(listed));
  if (names_stream) {
    dos->SetNameStream(std::move(names_stream),
                       line.names_file == "-" ? "the list on standard input"
                                              : ShownText(line.names_file));
  }
  auto console = std::make_unique<HostConsole>(options);
  return std::make_unique<HostMachine>(std::move(console), std::move(dos),
                                       names_given, closed_at_start);
}

}  // namespace

}  // namespace zarnel::platform::host
