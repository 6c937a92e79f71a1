#include "driver/name_list.h"

#include <algorithm>
#include <cstring>

#include "driver/convert_file.h"
#include "driver/file_batch.h"
#include "driver/parallel_batch.h"
#include "platform/console.h"
#include "platform/runtime.h"
#include "platform/shown_text.h"
#include "support/console_dos.h"

namespace zarnel::driver {

using platform::CheckIo;
using platform::CountedText;
using platform::CurrentRun;
using platform::Dos;
using platform::TextStream;

namespace {

constexpr uint8_t kDirMask = kFileMask | platform::kAttrDirectory;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A text for a line of its own: control bytes shown, never sent.
std::string Visible(std::string_view text) { return platform::ShownText(text); }

Path Joined(const Path& dir, std::string_view name) {
  Path path = dir;
  path.Append(name);
  return path;
}

// The files of dir matching pattern, in the order DOS reports them.
// Temporary files of the program's own are left out where the name was
// not typed as it is (a wildcard, a directory, a walk). The search's
// answer: kAccessDenied for a directory that cannot be read.
platform::DosError QueueMatches(const Path& dir, const Path& pattern,
                                uint32_t dir_number, bool leave_out_temps,
                                InputList& inputs) {
  platform::SearchRecord search;
  search.names_only = true;
  platform::DosError found =
      Dos().FindFirst(Joined(dir, pattern.view()).view(), kFileMask, search);
  platform::TakeIoResult();
  const platform::DosError first = found;
  int temp_files = 0;
  for (; found == platform::kOk; found = Dos().FindNext(search)) {
    std::string_view name = search.name.view();
    if (leave_out_temps && IsTempFile(dir, name)) {
      ++temp_files;
      continue;
    }
    inputs.Add(dir_number, name);
  }
  if (temp_files > 0) ReportTempFilesSkipped(dir, temp_files);
  return first;
}

// A directory named or met in a walk that cannot be read: an error,
// shown quiet or not, with the host's reason, and the run goes on
// without it.
void ReportUnreadDirectory(const Path& dir, platform::DosError error,
                           InputList& inputs, BatchTally& tally) {
  inputs.NoteUnread(error);
  tally.Failed(error);
  std::string reason = Dos().HostReason(error);
  if (reason.empty())
    reason = std::string(dir.view()) +
             (error == platform::kAccessDenied
                  ? ": access denied"
                  : ": run-time error " + std::to_string(error));
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, "zarnel: " + Visible(reason) + ", not searched");
  CheckIo();
  platform::WriteLine(screen);
  CheckIo();
}

// The matches of pattern in top and every directory below it, each
// directory's files before its subdirectories, depth first.
void Walk(const Path& top, const Path& pattern, std::string shown,
          InputList& inputs, BatchTally& tally, int jobs,
          bool one_file_system) {
  // The file system of the directory named bounds the walk where asked.
  uint64_t home = one_file_system ? Dos().FileSystemOf(top.view()) : 0;
  struct Pending {
    Path dir;
    std::string shown;
  };
  std::vector<Pending> stack;
  stack.push_back({top, std::move(shown)});
  std::vector<Pending> below;
  while (!stack.empty()) {
    Pending here = std::move(stack.back());
    stack.pop_back();
    uint32_t number = inputs.AddDirectory(here.dir, here.shown);
    platform::DosError listed =
        QueueMatches(here.dir, pattern, number, true, inputs);
    // Nothing matching is no failure; anything else (no descriptor or no
    // memory to read it with, gone meanwhile) leaves it out, reported.
    if (listed != platform::kOk && listed != platform::kFileNotFound &&
        listed != platform::kNoMoreFiles) {
      ReportUnreadDirectory(here.dir, listed, inputs, tally);
      continue;
    }
    below.clear();
    // Where a subdirectory's path would not fit, this directory is asked
    // for a drive of its own, once, and all its subdirectories go on
    // from there.
    Path parent = here.dir;
    bool rerooted = false;
    platform::SearchRecord search;
    search.names_only = true;
    platform::DosError found =
        Dos().FindFirst(Joined(here.dir, "*.*").view(), kDirMask, search);
    platform::TakeIoResult();
    for (; found == platform::kOk; found = Dos().FindNext(search)) {
      std::string_view name = search.name.view();
      if (!(search.attr & platform::kAttrDirectory) || name == "." ||
          name == "..")
        continue;
      std::string host = Dos().HostEntryName(Joined(here.dir, name).view());
      if (IsLeftOutDirectory(host)) continue;
      Path sub = Joined(parent, name);
      bool cut = sub.size() + 1 > Path::kCapacity;
      sub.Append('\\');
      if ((cut || DirPartCut(Joined(sub, "X"))) && !rerooted) {
        rerooted = true;
        std::string root = Dos().DriveOfItsOwn(here.dir.view());
        if (!root.empty()) {
          parent = Path(root);
          sub = Joined(parent, name);
          cut = false;
          sub.Append('\\');
        }
      }
      if (cut || DirPartCut(Joined(sub, "X")))
        NotFound(Joined(here.dir, name).view(), true);
      // A mount point, as find -xdev sees it: left out, silently.
      if (home != 0 && Dos().FileSystemOf(sub.view()) != home) continue;
      below.push_back({sub, here.shown + host + "/"});
    }
    // Listed: what the machine keeps open for it may go (a tree of any
    // width in a bounded number of descriptors).
    Dos().LeaveDirectory(here.dir.view());
    if (jobs > 1 && !below.empty()) {
      std::vector<std::string> soon;
      soon.reserve(below.size());
      for (const Pending& sub : below) soon.emplace_back(sub.dir.view());
      Dos().SearchAhead(soon, jobs);
    }
    for (auto it = below.rbegin(); it != below.rend(); ++it)
      stack.push_back(std::move(*it));
  }
}

// "path: count" on standard output, written out at once: what a failure
// cuts short must not lose the lines found before it. The path shown
// visibly is ambiguous ("new\nline" and "new^Jline" are one line); raw,
// ended by a NUL, it is not.
void ListFinding(TextStream& out, std::string_view shown, int64_t count,
                 bool raw) {
  std::string line = raw ? std::string(shown) : Visible(shown);
  line += raw ? std::string_view("\0", 1) : std::string_view(": ");
  line += platform::DecimalText(count).view();
  line += '\n';
  platform::Write(out, line);
  platform::WriteOut(out);
  CheckIo();
}

bool CheckStandardInput(const CountRoutine& count, TextStream& out,
                        bool raw) {
  TextStream input;
  platform::Bind(input, "");
  platform::OpenRead(input);
  CheckIo();
  int64_t byte_count = 0;
  if (!(support::DeviceInfo(0) & platform::kDevCharacter) &&
      Dos().FileSize(0, byte_count) != platform::kOk)
    byte_count = 0;
  int64_t n = count(input, byte_count);
  platform::Close(input);
  CheckIo();
  if (n > 0) ListFinding(out, "(standard input)", n, raw);
  return n > 0;
}

// How often file i holds the character; -1 for a binary, skipped.
int64_t CountInput(const InputList& inputs, size_t i,
                   const CountRoutine& count) {
  Path path = inputs.PathOf(i);
  TextStream input;
  try {
    platform::Bind(input, path.view());
    platform::OpenRead(input);
    CheckIo();
    if (!FirstBlockIsText(input)) {
      platform::Close(input);
      CheckIo();
      ReportBinarySkipped(path);
      return -1;
    }
    int64_t size = 0;
    platform::SetIoResult(Dos().FileSize(input.handle, size));
    CheckIo();
    int64_t n = count(input, size);
    platform::Close(input);
    CheckIo();
    // A NUL past the first block: a binary, skipped as any other.
    if (input.saw_nul) {
      ReportBinarySkipped(path);
      return -1;
    }
    return n;
  } catch (const platform::FileFailure&) {
    // The next file goes on without this one's descriptor.
    if (input.mode != platform::StreamMode::kClosed) platform::Close(input);
    platform::TakeIoResult();
    throw;
  }
}

bool CheckInputs(const InputList& inputs, const CountRoutine& count,
                 const PureRoutine& pure, int jobs, TextStream& out,
                 BatchTally& tally, bool raw) {
  using Kind = platform::PureConversion::Kind;
  // Counted ahead on every worker, shown here in order; a file they leave
  // is counted the ordinary way at its turn.
  jobs = int(std::min<size_t>(size_t(std::max(jobs, 1)), inputs.size()));
  std::unique_ptr<platform::AheadCounts> ahead;
  if (jobs > 1 && pure.pure.classify && pure.pure.count)
    ahead = Dos().CountAhead(BatchConversion(pure.pure), jobs);
  size_t window = ahead ? std::max<size_t>(ahead->Window(), 1) : 0;
  size_t queued = 0;
  bool found = false;
  // Each directory done lets go of its descriptor (the counters have
  // copies of their own).
  for (size_t i = 0; i < inputs.size(); LeaveDoneDirectory(inputs, i++)) {
    // The run's own output is counted ahead too (a read changes
    // nothing), so that the turns stay in step.
    platform::AheadCount done;
    if (ahead) {
      for (; queued < inputs.size() && queued - i < window; ++queued)
        ahead->Queue(inputs.PathOf(queued).view());
      done = ahead->Next();
    }
    if (LeftOutAsOwnOutput(inputs.PathOf(i), !inputs.Typed(i))) {
      ++tally.skipped;
      continue;
    }
    int64_t n = 0;
    if (done.kind == Kind::kBinary) {
      ReportBinarySkipped(inputs.PathOf(i));
      n = -1;
    } else if (done.kind == Kind::kText) {
      n = done.count;
    } else {
      try {
        platform::FileScope scope;
        n = CountInput(inputs, i, count);
      } catch (const platform::FileFailure& f) {
        if (ahead && (f.code == platform::kTooManyOpenFiles ||
                      f.code == platform::kInsufficientMemory)) {
          // Out of descriptors or memory with counters: they stop, and
          // this file and the rest are counted one at a time.
          ahead.reset();
          --i;  // again (the loop's step goes on to it)
          continue;
        }
        tally.Failed(f.code);
        ReportFileFailed(inputs.ShownPathOf(i), f, true);
        continue;
      }
    }
    if (n < 0) {
      ++tally.skipped;
      continue;
    }
    if (n == 0) {
      ++tally.unchanged;
      continue;
    }
    ++tally.converted;
    found = true;
    ListFinding(out, inputs.ShownPathOf(i), n, raw);
  }
  return found;
}

// Whatever the machine held back is on the disk before the run ends; the
// files it found it could not replace then are reported each with its
// reason, and counted failed.
void SettleHeldBack(BatchTally& tally) {
  platform::SetIoResult(Dos().DiskReset());
  CheckIo();
  for (const auto& late : Dos().TakeLateFailures()) {
    if (tally.converted > 0) --tally.converted;
    tally.Failed(late.error);
    ReportFileFailed(late.host_path, {late.error, late.cause}, false);
  }
}

// A name of a list the host could not give: reported, shown quiet or not,
// and the run goes on without it.
void ReportNameFailure(const std::string& reason) {
  TextStream& screen = CurrentRun().output;
  platform::Write(screen, "zarnel: " + Visible(reason));
  CheckIo();
  platform::WriteLine(screen);
  CheckIo();
}

// Names read from a list, a batch at a time, so that a list of millions
// is never held whole: each batch is found, then converted or counted,
// in the list's order. The first failure (a name the host could not give,
// a directory left out) is the run's answer once the list is done.
bool ProcessStreamedNames(const RunOptions& options,
                          const ConversionRoutine& routine,
                          const PureRoutine& pure, const CountRoutine& count,
                          TextStream& out, BatchTally& tally) {
  constexpr size_t kBatch = 4096;
  bool found = false;
  std::vector<platform::ListedName> batch;
  batch.reserve(kBatch);
  auto flush = [&] {
    if (batch.empty()) return;
    InputList inputs;
    FindInputs(batch, options.recursive, inputs, tally, options.workers,
               options.one_file_system);
    if (options.check) {
      found = CheckInputs(inputs, count, pure, options.workers, out, tally,
                          options.null) ||
              found;
    } else {
      ConvertListInPlace(inputs, routine, pure, options.workers, &tally);
    }
    batch.clear();
    Dos().StreamedNamesDone();
  };
  platform::StreamedName next;
  while (Dos().NextStreamedName(next)) {
    platform::WatchBreak();
    if (next.failure != platform::kOk) {
      flush();  // the lines stay in the list's order
      ReportNameFailure(next.reason);
      tally.Failed(next.failure);
      continue;
    }
    batch.push_back(std::move(next.name));
    if (batch.size() == kBatch) flush();
  }
  platform::WatchBreak();
  flush();
  return found;
}

}  // namespace

bool IsLeftOutDirectory(std::string_view name) {
  for (std::string_view left_out : {".git", ".hg", ".svn", "CVS", "_darcs"})
    if (name == left_out) return true;
  return false;
}

void FindInputs(const std::vector<platform::ListedName>& names, bool recursive,
                InputList& inputs, BatchTally& tally, int jobs,
                bool one_file_system) {
  for (const platform::ListedName& listed : names) {
    bool cut = false;
    Path spec = support::NormalizePath(CountedText<255>(listed.dos), &cut);
    bool is_dir = !cut && support::IsDirectory(spec);
    std::string shown = listed.typed;
    std::string typed_last;
    Path pattern("*.*");
    if (is_dir) {
      if (!shown.empty() && !IsSeparator(shown.back())) shown += '/';
      cut = spec.size() + 3 > Path::kCapacity;
    } else {
      size_t sep = shown.find_last_of("/\\");
      typed_last = shown.substr(sep == std::string::npos ? 0 : sep + 1);
      shown.resize(sep == std::string::npos ? 0 : sep + 1);
      pattern = support::NamePart(spec);
      pattern.Append(support::ExtPart(spec));
      spec = support::DirPart(spec);
    }
    if (cut || DirPartCut(Joined(spec, "X"))) NotFound(listed.typed, true);
    bool typed_as_is =
        !is_dir && pattern.view().find_first_of("*?") == std::string_view::npos;
    size_t before = inputs.size();
    size_t unread_before = inputs.unread();
    if (recursive && !typed_as_is) {
      Walk(spec, pattern, std::move(shown), inputs, tally, jobs,
           one_file_system);
    } else {
      uint32_t number = inputs.AddDirectory(spec, std::move(shown));
      if (QueueMatches(spec, pattern, number, !typed_as_is, inputs) ==
          platform::kAccessDenied)
        ReportUnreadDirectory(spec, platform::kAccessDenied, inputs, tally);
      // Listed as typed: the host's name may be another case of it, or a
      // link's target, which need not be in the typed directory.
      if (typed_as_is && inputs.size() == before + 1)
        inputs.KeepTypedName(before, std::move(typed_last));
    }
    if (inputs.size() == before && inputs.unread() == unread_before) {
      ReportNotFound(Joined(spec, pattern.view()).view());
      tally.Failed(1);
    }
  }
}

bool ProcessNameList(const RunOptions& options,
                     const ConversionRoutine& routine, const PureRoutine& pure,
                     const CountRoutine& count) {
  const std::vector<platform::ListedName>& names = Dos().ListedNames();
  TextStream out;
  if (options.check) {
    platform::Bind(out, "");
    platform::OpenWrite(out);
    CheckIo();
  }
  bool found = false;
  BatchTally tally;
  tally.check = options.check;
  if (!options.check) Dos().GoOnAfterFailures();
  if (Dos().NamesStreamed()) {
    found = ProcessStreamedNames(options, routine, pure, count, out, tally);
    if (!options.check) SettleHeldBack(tally);
  } else if (names.empty()) {
    if (!options.check) {
      ProcessArguments({}, routine);
      return false;
    }
    if (!support::StdinRedirected()) RunFileBatch({}, routine);  // no names
    found = CheckStandardInput(count, out, options.null);
  } else {
    InputList inputs;
    FindInputs(names, options.recursive, inputs, tally, options.workers,
               options.one_file_system);
    if (options.check) {
      found = CheckInputs(inputs, count, pure, options.workers, out, tally,
                          options.null);
    } else {
      ConvertListInPlace(inputs, routine, pure, options.workers, &tally);
      SettleHeldBack(tally);
    }
  }
  if (options.check) {
    platform::Close(out);
    CheckIo();
  }
  ReportTally(tally);
  // A file or directory left out, or a name of a list that names nothing,
  // is no success, once everything else is done.
  if (tally.first_failure != 0) platform::Halt(tally.first_failure);
  return found;
}

}  // namespace zarnel::driver
