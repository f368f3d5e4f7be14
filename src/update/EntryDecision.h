// What becomes of one file-list entry before anything is fetched for it: skipped, current, or
// to be updated. The update pass acts on it; the publisher's `check` reports it. Both ask
// DecideEntry, each answering its questions (DecisionInputs) from what it has: the pass from its
// digest cache and its staged files, `check` from the folder alone and the entries before. So
// the tool says what a launcher would do because it asks the launcher's own question.
#pragma once

#include <optional>
#include <string>

#include "digest/Md5Digest.h"
#include "manifest/FileListEntry.h"
#include "platform/FileIdentity.h"

namespace update {

struct EntryDecision {
  enum class Action { Skip, Current, Update };
  Action action = Action::Skip;
  // The entry's path as a file name of this system (LocalFileName): what the log and the
  // window show of it. Escaped where the path is not GBK text.
  std::string localPath;
  // The file compared, and replaced on an update: the program folder followed by the local
  // path, never the local path read against some other folder. Empty when the path alone
  // has the entry skipped, or a later entry overrides it.
  std::string target;
  // Why an entry is skipped, for the log; empty unless the action is Skip.
  std::string skipReason;
  // The file the entry was compared with: the target, or what an earlier entry of the list
  // has staged for it, which a patch on offer would apply to. Its digest text once known;
  // empty when the file is missing, unreadable or no regular file.
  std::string compared;
  std::string comparedDigest;
  // True while the decision waits for the digest of `compared` (found as `identity`): the
  // caller reads it, at once or ahead, and gives it to Conclude. The action is Update until
  // then.
  bool awaitsDigest = false;
  platform::FileIdentity identity;
};

// What a decision rests on besides the entry and the file system.
class DecisionInputs {
 public:
  virtual ~DecisionInputs() = default;

  // What entries before this one will have put at `target` once the pass commits: the file
  // that holds it (for a patch to apply to) and its digest text; nothing when no earlier
  // entry stages a file there.
  struct Staged {
    std::string file;
    std::string digest;
  };
  virtual std::optional<Staged> StagedFor(const std::string& target) = 0;

  // The digest text a record of the digest cache gives for the target of `localPath` found
  // with `identity`, when it may be believed without a read; empty otherwise.
  virtual std::string Vouched(const std::string& localPath,
                              const platform::FileIdentity& identity) = 0;
  // The entry of `localPath` was taken as current on that record's word.
  virtual void Relied(const std::string& localPath) = 0;
};

// Decides for `entry` in the installation at `programFolder` (ending with a separator):
//   Skip     the local path is not GBK text, has a two-dot component, names a Windows
//            device, a staged file (the pass's own temporary beside a target) or one of the
//            launcher's own files in data\ or a path below one (IsLauncherOwnName: the lock,
//            the log, the journal, the temporaries, data\main.htm itself, in any spelling)
//            (PathSkipReason), reaches a file or folder by its short alias
//            (ReachesThroughAlias); `overridden`, a later entry names the same file
//            (LaterEntries.h); or the target is the stored manifest (data\main.htm) by
//            another way, the main program's copy of this start's answer, which no entry
//            replaces
//   Current  the file compared is a regular file whose digest is the expected one
//   Update   anything else: missing, another digest, unreadable, not a regular file
// The file compared is what earlier entries staged for the target, when they staged
// something, and otherwise the target itself. A target reached by another way than its own
// name (a link to data\) whose digest matches is current even where it is the stored
// manifest.
// Deciding changes nothing on the disk.
EntryDecision DecideEntry(const FileListEntry& entry, const std::string& programFolder,
                          bool overridden, DecisionInputs& inputs);

// Ends a decision that awaits the digest of the file compared with `digest` (empty when the
// file could not be read). The only place where an entry becomes current.
void Conclude(EntryDecision& decision, const FileListEntry& entry, const std::string& programFolder,
              std::string digest);

// DecideEntry with the file compared read at once, when the decision needs it.
EntryDecision DecideEntryNow(const FileListEntry& entry, const std::string& programFolder,
                             bool overridden, DecisionInputs& inputs, digest::Md5Digest& md5);

// Why the launcher skips an entry for its local path alone, or empty when it does not; first
// `fileName` receives the path as a file name of this system (LocalFileName).
std::string PathSkipReason(const std::string& localPath, std::string& fileName);

// The digest text of a regular file; empty when the file is missing or cannot be read, and for
// anything that is not a regular file (a device or a FIFO is never read).
std::string DigestOf(digest::Md5Digest& md5, const std::string& path);

}  // namespace update
