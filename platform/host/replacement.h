#ifndef ZARNEL_PLATFORM_HOST_REPLACEMENT_H_
#define ZARNEL_PLATFORM_HOST_REPLACEMENT_H_

// The replacement of a file in place: a new file made beside it takes its
// name once the converted text is whole.
//
// The calling sequence
//
//   - The input is open and locked (HoldLock); its handle's descriptor is
//     given to Replacement::Begin with the new file, made exclusively in
//     the input's directory and locked before it had a name
//     (CreateLockedIn). The replacement uses the callers' descriptors of
//     both while their handles are open, and keeps each (a UniqueFd, owned
//     by nobody else) when its handle closes (TakeOver); a commit before
//     that takes copies of its own.
//   - The caller writes the new file through its own handle and closes it.
//   - Then exactly one of: ReplacementBatch::Commit (the new file takes the
//     input's place, at once or held back for the batch's one flush),
//     Replacement::Abandon (the new file goes), Replacement::Leave (the new
//     file stays under its name, where a refusal keeps the text). A replacement destroyed
//     without one of them is a fault of its caller (asserted).
//   - ReplacementBatch::Settle does what is held back: before anything that
//     would see a held-back name (a lookup of it, a search of its
//     directory), when a write or a create finds the disk full (the old
//     files it holds keep their blocks and inodes until then: the host
//     tries once more after it), at a disk reset and at the end of the run.
//
// What holds at every moment
//
//   Under the input's name there is either the input, untouched, or the
//   whole converted text: the new file takes the name by an exchange
//   (renameat2 RENAME_EXCHANGE, else a rename over it), so the name never
//   goes missing and never holds part of a text. From Begin until the end
//   the input and the new file are locked (flock): a second run that meets
//   either stops with a sharing violation instead of converting the same
//   file at the same moment.
//
// What each failure leaves
//
//   Every check is made at the commit and again at the very exchange: the
//   file under the name must be the file that was read (the same inode,
//   size, modification and change times to the nanosecond); where the
//   change time moved, or every time is a whole second (a file system that
//   keeps no finer ones, where such a file is settled at once rather than
//   held back), its text is read again and compared with what was read.
//   Its mode, owner, ACL and other extended attributes are taken as they
//   are at that moment (every attribute the runner can see: trusted.* is
//   invisible without CAP_SYS_ADMIN, and chattr flags are no attributes,
//   so neither is kept).
//   - A read-only input, one whose owner or group the runner cannot give
//     the new file (not root), or one with a visible attribute that cannot
//     be set on it (security.capability without CAP_SETFCAP): refused (access denied) before anything
//     moves; at the commit the new file stays under its name, a held-back
//     one goes.
//   - An input changed since it was opened, gone, or no longer a regular
//     file: the new file is removed (only while it is still ours: same
//     inode under its name), the input as it is now stays; sharing
//     violation, or file not found for one that went.
//   - Found changed after the exchange (a neighbour moved or wrote a name
//     between the look and the exchange): the exchange is undone while the
//     name still holds the new file; a third file there (someone's save)
//     stays, and the old one beside it goes. Sharing violation either way.
//     Linux exchanges no names on condition, so a save in the moment
//     between that last look and the undo is still pushed aside.
//   - A failing flush of a held-back batch: nothing of the batch replaces
//     anything, every new file of it is removed.
//   - The run ends without an end (a run-time error, a break, an ending
//     signal): HostDos abandons it on its way out, so the new file goes
//     and the input stays untouched.
//
// What is promised on power loss
//
//   On a file system that outlives one (not tmpfs or ramfs, where order
//   means nothing), a new file is on the disk before it takes the input's
//   name, and the directory after it: a held-back batch is an fsync of
//   each of its new files (through the descriptor it holds, several at
//   once: only the run's own files, never other programs' data), then the
//   exchanges, then each directory's fsync once. After a power loss each
//   file is therefore its original or its whole converted text, never
//   empty or a mix.
//
// Done ahead (a batch's workers)
//
//   A worker makes the same checks and the same exchange itself, the new
//   file flushed first where the disk outlives a power loss, but the old
//   file waits under the new file's name until the file's turn comes
//   (ExchangedReplacement). At its turn it is finished (the old file goes,
//   the directory is synced with the batch's next flush); a turn that never
//   comes (an earlier file stopped the run, a break, a signal) undoes it:
//   the old file takes its name back while the name still holds the new
//   file as it was made, so that exactly the files a run one at a time
//   would have changed are changed. Under the name there is the original or
//   the whole converted text at every moment of this too.
//
// Names
//
//   A held-back new file moves out of DOS's way at its commit, so that DOS
//   sees the replacement done and the name it had free at once: to a name
//   of this unit's own (a counter from the process id, with the new file's
//   extension), the next number when taken. Nothing is assumed about the
//   names the caller makes: one it later finds taken it treats as any name
//   taken.

#include <sys/stat.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/dos_services.h"
#include "platform/host/descriptors.h"
#include "platform/host/dos_view.h"
#include "platform/host/durability.h"
#include "platform/host/path_resolver.h"
#include "platform/host/read_digest.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {

bool IsReadOnly(const struct stat& st);
bool SameInode(const struct stat& a, const struct stat& b);
// The same file, with the same size and time: nobody wrote to it.
bool Unchanged(const struct stat& now, const struct stat& then);
// An exclusive advisory lock on the open file of fd, held while a
// descriptor of it stays open. Sharing violation when another run holds
// it; no lock at all where the file system has none.
DosError HoldLock(int fd);

class Replacement {
 public:
  Replacement() = default;
  // Begins the replacement of input (its name in view, opened as
  // input_opened, read through input_fd, locked by the caller before made
  // was made: HoldLock) by made (created as made_host in the same view,
  // locked, its descriptor made_fd, as made_st). Both descriptors stay
  // their callers' until their handles close (TakeOver).
  // digest, when given, grows with what is read of the input.
  DosError Begin(DirView& view, const std::string& dir_path,
                 const std::string& input, int input_fd,
                 const struct stat& input_opened,
                 std::shared_ptr<const ReadDigest> digest,
                 const std::string& made_host, int made_fd,
                 const struct stat& made_st);
  Replacement(Replacement&&) = default;
  Replacement& operator=(Replacement&&) = default;
  ~Replacement();

  // Of an output that is not the input: the mode and owner of the input
  // its text came from, which the new file is never readable beyond.
  void SetTextOrigin(const Origin& text) { text_ = text; }

  bool Active() const { return made_.valid(); }
  const struct stat& input_stat() const { return input_st_; }
  const struct stat& made_stat() const { return made_st_; }
  // True when this replaces the file opened as st.
  bool Replaces(const struct stat& st) const;
  // The new file goes, if it is still ours; the input stays.
  DosError Abandon(PathResolver& resolver);
  // The new file stays under its name, the locks go.
  void Leave();
  // The caller's handle of fd closes: true when fd is a descriptor lent at
  // Begin, which this replacement keeps from now on (the caller must not
  // close it).
  bool TakeOver(int fd);

 private:
  friend class ReplacementBatch;

  DirView* view_ = nullptr;
  std::string dir_path_;
  std::string input_;  // the input's host name, which the new file takes
  std::string made_host_;
  // Descriptors of the callers' handles while lent (not closed here),
  // then this replacement's own.
  DosError OwnAll();

  UniqueFd input_fd_;  // locked
  bool input_lent_ = false;
  struct stat input_st_ {};
  std::shared_ptr<const ReadDigest> digest_;
  UniqueFd made_;  // locked
  bool made_lent_ = false;
  struct stat made_st_ {};
  Origin text_;  // known only for an output
};

// The file under name in the directory open as dfd (now) against the
// file that was read (then): kOk, or why it may not be replaced. The same
// inode, size and times, the change time too; where a time changed that a
// rewrite could have put back, or all times are whole seconds, the text
// under the name read again (through input_fd) and compared with what was
// read (nothing read: changed). Then the mode and owner the new file
// (made_fd) takes are the input's as they are now, never readable beyond
// text where that is known (an output's input); an input that became
// read-only is refused, and so is one whose owner the runner cannot give;
// then its ACL and other attributes. made_now, when given, gets the new
// file's inode and size. Touches nothing but its descriptors: any thread.
// Digests of the attributes a look saw: the input's, and the new file's
// as the look left it.
struct LookedAttributes {
  uint64_t input = 0;
  uint64_t made = 0;
};
// Of every attribute of the file open as fd that can be seen, in any order.
uint64_t AttributesDigest(int fd);

// The new file is given only the owner's bits of the mode, marked with
// the sticky bit, and no access ACL yet (AfterExchange gives them); attrs,
// when given, gets what the look saw of the attributes.
DosError CheckReplaceable(int dfd, const std::string& name,
                          const struct stat& then, const ReadDigest* digest,
                          int input_fd, int made_fd, const Origin& text,
                          struct stat& now, struct stat* made_now = nullptr,
                          LookedAttributes* attrs = nullptr);

// Right after the exchange: the old file (open as input_fd) against the
// last look before it (looked, attrs), the new one (made_fd) against what
// the look left of it (left). The old file's size, modification time and
// text (read again against digest, when given: the exchange itself moved
// the change time) unchanged and not made read-only, the new file takes
// the old one's owner, attributes and mode as they are now, but for what
// somebody changed of the new one by name meanwhile, which stays; changed
// names what another program changed since the look. Sharing violation
// for a changed text, access denied for a read-only file or what cannot
// be carried over (EPERM): the caller undoes the exchange. theirs, when
// given, tells whether somebody changed the new file itself; made_after
// and made_attrs get the new file's state as this left it.
DosError AfterExchange(int input_fd, int made_fd, const struct stat& looked,
                       const struct stat& left, const LookedAttributes& attrs,
                       const ReadDigest* digest, const Origin& text,
                       std::string& changed, bool* theirs = nullptr,
                       struct stat* made_after = nullptr,
                       uint64_t* made_attrs = nullptr);

// Tells on standard error what another program changed of path that the
// new file kept (nothing when changed is empty).
void ReportKept(const std::string& path, const std::string& changed);

// The exchange of temp (the new file, made_st) and name (the old one,
// old_st) in the directory open as dfd undone: the old file takes its
// name back while the name holds the new file as it was made (else the
// name's file stays, and the old one goes), then the new file goes.
// Allocates nothing. Any thread.
void UndoExchangeAt(int dfd, const std::string& name, const std::string& temp,
                    const struct stat& made_st, const struct stat& old_st);

// A replacement a worker exchanged ahead of its turn: the new file is under
// the input's name, the old file under temp, both still locked.
struct ExchangedReplacement {
  DirView* view = nullptr;
  std::string dir_path;
  int dfd = -1;  // the view's own descriptor of the directory
  std::string name;
  std::string temp;
  UniqueFd input;  // the old file, locked
  UniqueFd made;   // the new file, locked
  struct stat old_st {};
  struct stat made_st {};
  bool lasting = false;  // its directory is to be synced
  // The new file's attributes as its exchange left them.
  uint64_t made_attrs = 0;

  // At its turn: the old file goes. Any thread.
  DosError Finish();
  // Not to be: UndoExchangeAt, what another program changed of the new
  // file's mode, owner or attributes given to the old one first; a change
  // of its text keeps the new file. Its descriptors closed. Any thread.
  void Undo();
};

// The replacements committed and held back for one flush, and the checks
// and the exchange that end each.
class ReplacementBatch {
 public:
  ReplacementBatch(PathResolver& resolver, Durability& durability)
      : resolver_(resolver), durability_(durability) {}
  ReplacementBatch(const ReplacementBatch&) = delete;
  ReplacementBatch& operator=(const ReplacementBatch&) = delete;

  // The new file of r takes its input's place: at once where nothing
  // outlives a power loss, else held back (the batch is settled when full).
  DosError Commit(Replacement&& r);
  // The held-back replacements, done: their new files flushed, then each
  // exchange in its turn, then each directory synced once. The
  // first failure is the answer; a file whose input changed meanwhile
  // keeps the change and loses its converted text.
  DosError Settle();
  // True when p is a name or a search that a held-back replacement would
  // change: it must be settled first.
  bool Touches(const Place& p) const;
  // True while replacements are held back (their old files still open).
  bool Holding() const { return !pending_.empty(); }
  // A replacement exchanged ahead and finished in view: its directory is
  // synced with the next settling, once for all of them.
  void NoteExchanged(DirView& view, const std::string& dir_path);
  // A failure met where nobody could be told at once (a worker finishing
  // a replacement taken back): the next settling answers with it.
  void Defer(DosError error, const std::string& where, int err);

  // A file a settling cannot replace (the DOS way): the first ends the
  // batch, and no later file of it is replaced. Going on (the Unix form),
  // each such file is noted for its own report instead and the rest are
  // replaced; only a batch that is not on the disk is the answer then.
  void GoOn() { go_on_ = true; }
  struct Late {
    std::string path;  // the host path of the file not replaced
    DosError error = kOk;
    int err = 0;
  };
  std::vector<Late> TakeLate() { return std::move(late_); }

  // The first file the last commit or settling could not replace, and
  // why (0: no system call failed); empty when none.
  const std::string& failed() const { return failed_; }
  int failed_errno() const { return failed_errno_; }

 private:
  // What the look after an exchange compares and gives (AfterExchange).
  struct Looked {
    int input_fd = -1;
    int made_fd = -1;
    LookedAttributes attrs;
    const ReadDigest* digest = nullptr;
    Origin text;
  };

  struct Pending {
    DirView* view = nullptr;
    std::string dir_path;
    std::string temp;  // where the converted file waits
    std::string name;  // the input's name, which it takes
    struct stat made {};
    struct stat old {};
    UniqueFd input_lock;
    UniqueFd made_lock;
    std::shared_ptr<const ReadDigest> digest;
    Origin text;
    LookedAttributes attrs;
  };

  // A flush costs about as much as a few hundred small files: a batch is
  // up to 512 of them, fewer where few descriptors are allowed (4 under 80
  // of them), or 64 MiB.
  static constexpr int64_t kMaxPendingBytes = 64 << 20;
  bool go_on_ = false;
  std::vector<Late> late_;
  size_t MaxPending();
  DosError SettleHeld();
  void HoldBack(Pending&& p);
  void Fail(DosError error, const std::string& where, int err);
  // The converted file made as temp is removed, if it is still ours.
  int Drop(DirView& view, const std::string& dir_path, const std::string& temp,
           const struct stat& made);
  // The same for a held-back one (made as made), its descriptors let go.
  int DropHeld(Pending& p, const struct stat& made);
  // temp (the file made as made) takes the place of name (the file old,
  // unchanged) in one step, then takes what look says of the old file
  // (AfterExchange), else is undone. The directory's times are taken
  // after it unless touch is false (the caller takes them once for many).
  DosError Swap(DirView& view, const std::string& dir_path,
                const std::string& temp, const std::string& name,
                const struct stat& made, const struct stat& old,
                const Looked& look, bool touch = true);
  // CheckReplaceable in view's directory.
  DosError CheckAtExchange(DirView& view, const std::string& dir_path,
                           const std::string& name, const struct stat& then,
                           const ReadDigest* digest, int input_fd, int made_fd,
                           const Origin& text, struct stat& now,
                           struct stat* made_now = nullptr,
                           LookedAttributes* attrs = nullptr);
  // Moves the converted file host out of DOS's way to a name of this
  // unit's own; empty when no such name could be had.
  std::string SetAside(DirView& view, const std::string& dir_path,
                       const std::string& host);

  PathResolver& resolver_;
  Durability& durability_;
  size_t max_pending_ = 0;
  std::vector<Pending> pending_;
  int64_t pending_bytes_ = 0;
  uint64_t next_aside_ = 0;
  // By directory: the names held-back replacements change, so that every
  // lookup of a batch's run costs no more than a hash.
  std::unordered_map<const DirView*, std::unordered_set<std::string>>
      pending_names_;
  // The directories of replacements exchanged ahead, to sync.
  std::unordered_map<DirView*, std::string> exchanged_dirs_;
  DosError deferred_ = kOk;
  std::string deferred_where_;
  int deferred_errno_ = 0;
  std::string failed_;
  int failed_errno_ = 0;
};

}  // namespace zarnel::platform::host

#endif  // ZARNEL_PLATFORM_HOST_REPLACEMENT_H_
