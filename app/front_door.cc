#include "app/front_door.h"

#include <algorithm>
#include <charconv>

#include "platform/termination.h"

namespace zarnel::app {
namespace {

constexpr int kMaxJobs = 4096;

std::string SetAnswer(FrontDoor& door, std::string_view answer) {
  if (door.answer.empty()) door.answer = answer;
  return "";
}

// The long options. To add one: its field in driver::RunOptions, then a
// row here with its name, its value's name (empty when it takes none), its
// help lines and a function that sets the field from the value (an error
// message for a bad value); then the manual page and both completions,
// which a test holds to this table. The parser and --help need no change.
// An option that means nothing without another, or clashes with one, gets
// its rule in CheckTogether below.
constexpr LongOption kOptions[] = {
    {"--in-place", "", "",
     "every name an input, converted in place; wildcards and\n"
     "directories expand as in the DOS form",
     [](FrontDoor& d, std::string_view) {
       d.options.in_place = true;
       return std::string();
     }},
    {"--recursive", "", "",
     "directories walked to any depth, in place; leaves out\n"
     ".git .hg .svn CVS _darcs, links to directories, binaries\n"
     "and the program's own temporary files",
     [](FrontDoor& d, std::string_view) {
       d.options.recursive = true;
       return std::string();
     }},
    {"--one-file-system", "", "",
     "with --recursive: no directory of another file system\n"
     "(a mount point) is walked into",
     [](FrontDoor& d, std::string_view) {
       d.options.one_file_system = true;
       return std::string();
     }},
    {"--check", "", "",
     "nothing written: each text file holding the character\n"
     "as \"path: count\" on standard output; exit 0 none,\n"
     "1 some, 2 failure; without names, standard input",
     [](FrontDoor& d, std::string_view) {
       d.options.check = true;
       return std::string();
     }},
    {"--quiet", "", "", "only questions, errors and their reasons",
     [](FrontDoor& d, std::string_view) {
       d.options.quiet = true;
       return std::string();
     }},
    {"--touch", "", "",
     "each converted file gets the time of its conversion\n"
     "(by default it keeps its own); files left as they\n"
     "are keep theirs",
     [](FrontDoor& d, std::string_view) {
       d.options.touch = true;
       return std::string();
     }},
    {"--null", "", "",
     "with --check: each line the path in raw bytes, a NUL,\n"
     "then the count, so that any name can be parsed",
     [](FrontDoor& d, std::string_view) {
       d.options.null = true;
       return std::string();
     }},
    {"--bytes", "", "",
     "standard input as plain bytes: no UTF-16 mark looked\n"
     "for, every Ctrl-Z kept, so any split of the input,\n"
     "each piece filtered, joins into the whole's output",
     [](FrontDoor& d, std::string_view) {
       d.options.bytes = true;
       return std::string();
     }},
    {"--no-clobber", "", "",
     "every existing output left as it is, not asked about\n"
     "(the DOS form's output file or directory)",
     [](FrontDoor& d, std::string_view) {
       d.options.no_clobber = true;
       return std::string();
     }},
    {"--force", "", "",
     "every existing output replaced without the question",
     [](FrontDoor& d, std::string_view) {
       d.options.force = true;
       return std::string();
     }},
    {"--files0-from", "", "FILE",
     "the names from FILE (- for standard input), each ended\n"
     "by a NUL, taken literally; in place unless --check",
     [](FrontDoor& d, std::string_view value) {
       d.options.names_file_given = true;
       d.options.names_file = value;
       if (value.empty())
         return std::string(
             "--files0-from takes a file of names, or - for standard input");
       return std::string();
     }},
    {"--jobs", "", "N",
     "up to N files converted in place at once, at most the\n"
     "processors the run may use (default: all of them\n"
     "in the Unix form, 1 in the DOS form)",
     [](FrontDoor& d, std::string_view value) {
       int n = 0;
       auto [end, ec] =
           std::from_chars(value.data(), value.data() + value.size(), n);
       if (ec != std::errc() || end != value.data() + value.size() || n < 1 ||
           n > kMaxJobs)
         return "--jobs takes a number of files from 1 to " +
                std::to_string(kMaxJobs) + ", not \"" + std::string(value) +
                "\"";
       d.options.jobs = n;
       return std::string();
     }},
    {"--help", "-h", "", "this help, on standard output",
     [](FrontDoor& d, std::string_view) { return SetAnswer(d, "--help"); }},
    {"--version", "-V", "", "the version, on standard output",
     [](FrontDoor& d, std::string_view) {
       return SetAnswer(d, "--version");
     }},
};

// The width of the help's column of names.
constexpr size_t kNameColumn = 15;

const LongOption* Find(std::string_view name) {
  for (const LongOption& o : kOptions)
    if (o.name == name || (!o.alias.empty() && o.alias == name)) return &o;
  return nullptr;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option a mistyped one most likely meant: the one it begins,
// else the nearest within a few edits; empty when none is near.
std::string_view NearestOption(std::string_view name) {
  std::string_view best;
  size_t best_distance = 3;
  for (const LongOption& o : kOptions) {
    if (name.size() > 3 && o.name.starts_with(name)) return o.name;
    size_t d = EditDistance(name, o.name);
    if (d < best_distance) {
      best_distance = d;
      best = o.name;
    }
  }
  return best;
}

std::string UnknownOption(std::string_view name) {
  std::string message = "unknown option " + std::string(name);
  std::string_view near = NearestOption(name);
  if (!near.empty()) message += " (did you mean " + std::string(near) + "?)";
  return message;
}

}  // namespace

std::span<const LongOption> LongOptionTable() { return kOptions; }

FrontDoor ReadFrontDoor(int argc, char** argv) {
  FrontDoor door;
  auto fail = [&](std::string message) {
    if (door.error.empty()) door.error = std::move(message);
  };
  for (int i = 1; i < argc; ++i) {
    std::string_view word = argv[i];
    if (door.names_from != static_cast<size_t>(-1)) {
      door.words.emplace_back(word);
      continue;
    }
    if (word == "--") {
      door.names_from = door.words.size();
      continue;
    }
    // One dash is the DOS command line's (-cr), but for the aliases.
    if (!word.starts_with("--") && !Find(word)) {
      door.words.emplace_back(word);
      continue;
    }
    size_t equals = word.find('=');
    std::string_view name = word.substr(0, equals);
    const LongOption* option = Find(name);
    if (!option) {
      fail(UnknownOption(name));
      continue;
    }
    std::string_view value;
    if (option->value.empty()) {
      if (equals != std::string_view::npos) {
        // Still taken, so that --check=x fails as a check does.
        option->set(door, "");
        fail(std::string(name) + " takes no value, not \"" +
             std::string(word.substr(equals + 1)) + "\"");
        continue;
      }
    } else if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    std::string error = option->set(door, value);
    if (!error.empty()) fail(std::move(error));
  }
  return door;
}

std::vector<std::string> LongOptionsHelp() {
  std::vector<std::string> lines = {
      "", "Long options (/cr or /lf is still needed):"};
  for (const LongOption& o : kOptions) {
    std::string name(o.name);
    if (!o.value.empty()) name.append("=").append(o.value);
    if (!o.alias.empty()) name.append(", ").append(o.alias);
    std::string_view help = o.help;
    // A name too long for its column has a line of its own.
    if (name.size() >= kNameColumn) {
      lines.push_back(std::move(name));
      name.clear();
    }
    while (true) {
      size_t end = help.find('\n');
      std::string line = name;
      line.resize(std::max(kNameColumn, name.size() + 1), ' ');
      line += help.substr(0, end);
      lines.push_back(std::move(line));
      name.clear();
      if (end == std::string_view::npos) break;
      help.remove_prefix(end + 1);
    }
  }
  std::string end_of_options = "--";
  end_of_options.resize(kNameColumn, ' ');
  lines.push_back(end_of_options + "every word after it is a name");
  return lines;
}

std::string CheckTogether(const LongOptions& options, bool names_given) {
  // A list of names from elsewhere (a file of names) counts as names given:
  // the caller says so through names_given.
  if (!names_given) {
    if (options.recursive)
      return "--recursive needs the names of files or directories";
    if (options.in_place)
      return "--in-place needs the names of files or directories";
    if (options.jobs != 0)
      return "--jobs needs the names of files: the filter converts one "
             "stream";
  }
  // A named file is converted whole, where its UTF-16 mark matters.
  if (names_given && options.bytes) return "--bytes is for standard input only";
  if (options.no_clobber && options.force)
    return "--no-clobber and --force do not go together";
  if ((options.no_clobber || options.force) && options.UnixForm())
    return std::string(options.force ? "--force" : "--no-clobber") +
           " is for the DOS form's output: the Unix form writes none";
  if (options.one_file_system && !options.recursive)
    return "--one-file-system goes with --recursive: it bounds the walk";
  if (options.null && !options.check)
    return "--null goes with --check: it shapes the lines of its list";
  if (options.touch && !options.UnixForm())
    return "--touch goes with --in-place or --recursive: the DOS form keeps "
           "each file's time";
  if (options.touch && options.check)
    return "--touch and --check do not go together: --check writes nothing";
  if (options.check && options.in_place)
    return "--check and --in-place do not go together: --check writes "
           "nothing";
  return "";
}

int WorkersFor(int jobs, bool unix_form, int (*usable)()) {
  if (jobs == 0 && !unix_form) return 1;
  // One at a time asks nothing: a few files of /proc and /sys.
  if (jobs == 1) return 1;
  int may_use = std::max(usable(), 1);
  return jobs == 0 ? may_use : std::min(jobs, may_use);
}

int CheckExitCode(int code, bool found) {
  if (code == platform::kExitBreak || code == platform::kExitNoTerminal)
    return code;
  if (code != 0) return 2;
  return found ? 1 : 0;
}

}  // namespace zarnel::app
