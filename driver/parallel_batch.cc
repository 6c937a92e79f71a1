#include "driver/parallel_batch.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "driver/convert_file.h"
#include "driver/elapsed.h"
#include "driver/input_list.h"
#include "platform/runtime.h"

namespace zarnel::driver {

using platform::AheadOutcome;
using platform::CheckIo;
using platform::CurrentRun;
using platform::Dos;
using Kind = platform::PureConversion::Kind;

platform::PureConversion BatchConversion(const platform::PureConversion& pure) {
  platform::PureConversion batch = pure;
  batch.classify = [classify = pure.classify](const char* head, size_t n) {
    return IsTextBlock(head, n) ? classify(head, n) : Kind::kBinary;
  };
  batch.touch = CurrentRun().touch;
  return batch;
}

namespace {

// A file done ahead, at its turn: what ConvertFile shows, then the commit
// (none for a text left as it is).
FileOutcome TakeConverted(const InputList& inputs, size_t i,
                          const PureRoutine& pure, const AheadOutcome& done) {
  Path path = inputs.PathOf(i);
  if (!CurrentRun().quiet)
    WriteListingLine(path, inputs.NameOf(i), path, true, 0);
  ClockReading start;
  ReadClock(start);
  pure.report(done.size);
  ReportElapsed(start);
  if (done.kind != Kind::kText) return FileOutcome::kUnchanged;
  platform::SetIoResult(Dos().CommitReplacement(done.id));
  CheckIo();
  return done.written == done.size ? FileOutcome::kUnchanged
                                   : FileOutcome::kConverted;
}

// The files a batch did not do under their first name: failed or skipped.
using NotDone = std::unordered_set<size_t>;

// A file met again, under its name or another of it (a link, another
// spelling of its path, a directory named with it): converted once, by
// the first name met. ahead: the replacement done ahead under this name.
bool MetAgain(const InputList& inputs, size_t i, const NotDone& not_done,
              platform::ReplacementId ahead = 0) {
  Path path = inputs.PathOf(i);
  uint32_t first = Dos().TakeInput(path.view(), uint32_t(i), ahead);
  if (first == i || first >= inputs.size()) return false;
  // Not to be: the name holds what it held before, for the relink.
  if (ahead != 0) {
    platform::SetIoResult(Dos().AbandonReplacement(ahead));
    CheckIo();
  }
  TakeSameFile(path, inputs.PathOf(first).view(), !not_done.count(first));
  return true;
}

// A path's key for the window: two paths sharing one only send the second
// the ordinary way, which is right for any file.
size_t KeyOf(const Path& path) {
  return std::hash<std::string_view>{}(path.view());
}

// One file's step: in the Unix form (a tally) a failure of its own is
// reported and counted, and the run goes on. Where running out of
// descriptors or memory does not count (ran_out_counts false), it is no
// failure of the file's: true, and nothing said, for the caller to try it
// again with fewer at once.
// A file another run held, where the run did not wait (deferred given),
// goes into deferred, nothing said, for the caller to come back to.
template <typename Step>
bool Stepped(const InputList& inputs, size_t i, BatchTally* tally,
             NotDone& not_done, const Step& step, bool ran_out_counts = true,
             std::vector<size_t>* deferred = nullptr) {
  if (!tally) {
    if (step() == FileOutcome::kSkipped) not_done.insert(i);
    return false;
  }
  try {
    platform::FileScope scope;
    FileOutcome outcome = step();
    if (outcome == FileOutcome::kSkipped) not_done.insert(i);
    tally->Count(outcome);
  } catch (const platform::FileFailure& f) {
    if (deferred && f.held_elsewhere) {
      deferred->push_back(i);
      return false;
    }
    if (!ran_out_counts && (f.code == platform::kTooManyOpenFiles ||
                            f.code == platform::kInsufficientMemory))
      return true;
    not_done.insert(i);
    tally->Failed(f.code);
    ReportFileFailed(inputs.ShownPathOf(i), f, false);
  }
  return false;
}

// One file on this thread, the ordinary way.
FileOutcome OrdinaryStep(const InputList& inputs, size_t i,
                         const ConversionRoutine& routine,
                         const PureRoutine& pure, const NotDone& not_done) {
  if (LeftOutAsOwnOutput(inputs.PathOf(i), !inputs.Typed(i)) ||
      MetAgain(inputs, i, not_done))
    return FileOutcome::kSkipped;
  Path dir = inputs.DirOf(i);
  Path name = inputs.NameOf(i);
  return ConvertFile(dir, name, dir, name, routine, true, 0, &pure);
}

// The files from the one at from on, each at its turn on this thread, each
// directory done letting go of its descriptor.
void OneAtATime(const InputList& inputs, size_t from,
                const ConversionRoutine& routine, const PureRoutine& pure,
                BatchTally* tally, NotDone& not_done) {
  for (size_t i = from; i < inputs.size(); LeaveDoneDirectory(inputs, i++)) {
    Stepped(inputs, i, tally, not_done,
            [&] { return OrdinaryStep(inputs, i, routine, pure, not_done); });
  }
}

}  // namespace

void ConvertListInPlace(const InputList& inputs,
                        const ConversionRoutine& routine,
                        const PureRoutine& pure, int jobs, BatchTally* tally) {
  // A worker without a file of its own costs its start and helps nothing.
  if (size_t(std::max(jobs, 1)) > inputs.size()) jobs = int(inputs.size());
  if (jobs <= 1 || !pure.report || !pure.pure.classify || !pure.pure.convert) {
    NotDone not_done;
    OneAtATime(inputs, 0, routine, pure, tally, not_done);
    ReportNamesKeepingOldText();
    return;
  }
  std::unique_ptr<platform::AheadConversions> ahead =
      Dos().ConvertAhead(BatchConversion(pure.pure), jobs);
  size_t window = std::max<size_t>(ahead->Window(), 1);
  // A file named again while it is in the window waits for its turn: the
  // first conversion changes what the second reads.
  std::unordered_map<size_t, int> in_window;
  NotDone not_done;
  // Files another run held while this one held files ahead (Unix form):
  // done once the workers are gone, waiting for that run then.
  std::vector<size_t> deferred;
  CurrentRun().defer_held = tally != nullptr;
  size_t queued = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    for (; queued < inputs.size() && queued - i < window; ++queued) {
      Path path = inputs.PathOf(queued);
      bool again = in_window[KeyOf(path)]++ > 0;
      ahead->Queue(path.view(), again);
    }
    AheadOutcome done = ahead->Next();
    size_t key = KeyOf(inputs.PathOf(i));
    if (--in_window[key] == 0) in_window.erase(key);
    bool ran_out = Stepped(inputs, i, tally, not_done, [&] {
      if (LeftOutAsOwnOutput(inputs.PathOf(i), !inputs.Typed(i))) {
        if (done.kind == Kind::kText) {
          platform::SetIoResult(Dos().AbandonReplacement(done.id));
          CheckIo();
        }
        return FileOutcome::kSkipped;
      }
      if (MetAgain(inputs, i, not_done,
                   done.kind == Kind::kText ? done.id : 0))
        return FileOutcome::kSkipped;
      switch (done.kind) {
        case Kind::kText:
        case Kind::kAsIs:
          return TakeConverted(inputs, i, pure, done);
        case Kind::kBinary:
          ReportBinarySkipped(inputs.PathOf(i));
          return FileOutcome::kSkipped;
        case Kind::kOrdinary:
          break;
      }
      Path dir = inputs.DirOf(i);
      Path name = inputs.NameOf(i);
      return ConvertFile(dir, name, dir, name, routine, true, 0, &pure);
    }, false, tally ? &deferred : nullptr);
    if (ran_out) {
      // Out of descriptors or memory with workers: they stop (what they
      // did ahead of its turn is given back), and this file and every
      // later one go one at a time, as --jobs=1 would do them.
      ahead.reset();
      CurrentRun().defer_held = false;
      OneAtATime(inputs, i, routine, pure, tally, not_done);
      break;
    }
  }
  ahead.reset();
  CurrentRun().defer_held = false;
  for (size_t i : deferred) {
    Stepped(inputs, i, tally, not_done,
            [&] { return OrdinaryStep(inputs, i, routine, pure, not_done); });
    LeaveDoneDirectory(inputs, i);
  }
  ReportNamesKeepingOldText();
}

}  // namespace zarnel::driver
