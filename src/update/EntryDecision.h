// What becomes of one file-list entry before anything is fetched for it: skipped, current, or
// to be updated. The update pass acts on it; the publisher's `check` reports it, so the tool
// says what a launcher would do because it asks the launcher's own question.
#pragma once

#include <functional>
#include <string>

#include "digest/Md5Digest.h"
#include "update/FileListEntry.h"

namespace update {

struct EntryDecision {
  enum class Action { Skip, Current, Update };
  Action action = Action::Skip;
  // The entry's path as a file name of this system (LocalFileName): what the log and the
  // window show of it. Escaped where the path is not GBK text.
  std::string localPath;
  // The file compared, and replaced on an update: the program folder followed by the local
  // path, never the local path read against some other folder. Empty when the path alone
  // has the entry skipped.
  std::string target;
  // Why an entry is skipped, for the log; empty unless the action is Skip.
  std::string skipReason;
};

// Decides for `entry` in the installation at `programFolder` (ending with a separator):
//   Skip     the local path is not GBK text, has a two-dot component, names a Windows
//            device, a staged file (the pass's own temporary beside a target) or one of the
//            launcher's own files in data\ or a path below one (IsLauncherOwnName: the lock,
//            the log, the journal, the temporaries, data\main.htm itself, in any spelling)
//            (PathSkipReason), reaches a file or folder by its short alias
//            (ReachesThroughAlias), or the target is the stored manifest (data\main.htm) by
//            another way, the main program's copy of this start's answer, which no entry
//            replaces
//   Current  the target is a regular file whose digest is the expected one
//   Update   anything else: missing, another digest, unreadable, not a regular file
// A target reached by another way than its own name (a link to data\) whose digest matches is
// current even where it is the stored manifest.
// `upcoming`, when given, names the file that holds what a target will hold once the pass
// commits (a file listed twice is judged by what the pass has staged for it already); without
// it the target itself is compared.
EntryDecision DecideEntry(const FileListEntry& entry, const std::string& programFolder,
                          digest::Md5Digest& md5,
                          const std::function<std::string(const std::string&)>& upcoming = {});

// Why the launcher skips an entry for its local path alone, or empty when it does not; first
// `fileName` receives the path as a file name of this system (LocalFileName).
std::string PathSkipReason(const std::string& localPath, std::string& fileName);

// DecideEntry in two steps, for a walk that has the compared file read elsewhere or not at all:
// DecideByPath gives what the local path alone decides (Skip, PathSkipReason), or else the
// target with the action Update; DecideByDigest then settles Current, Update or the skip of
// the stored manifest from the digest of the compared file (empty when it is missing or
// unreadable).
EntryDecision DecideByPath(const FileListEntry& entry, const std::string& programFolder);
void DecideByDigest(EntryDecision& decision, const FileListEntry& entry,
                    const std::string& programFolder, const std::string& digest);

// The digest text of a regular file; empty when the file is missing or cannot be read, and for
// anything that is not a regular file (a device or a FIFO is never read).
std::string DigestOf(digest::Md5Digest& md5, const std::string& path);

}  // namespace update
