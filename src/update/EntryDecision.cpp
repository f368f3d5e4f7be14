#include "update/EntryDecision.h"

#include <utility>

#include "manifest/EntryRules.h"
#include "manifest/InstallationNames.h"
#include "manifest/TargetKey.h"
#include "platform/FileSystem.h"

namespace update {

namespace {

using Action = EntryDecision::Action;

void SkipFor(EntryDecision& decision, std::string reason) {
  decision.action = Action::Skip;
  decision.skipReason = std::move(reason);
  decision.target.clear();
}

}  // namespace

EntryDecision DecideEntry(const FileListEntry& entry, const std::string& programFolder,
                          bool overridden, DecisionInputs& inputs) {
  EntryDecision decision;
  decision.skipReason = PathSkipReason(entry.LocalPath, decision.localPath);
  if (overridden) {
    SkipFor(decision, "a later entry names the same file");
    return decision;
  }
  if (!decision.skipReason.empty()) return decision;
  if (ReachesThroughAlias(programFolder, decision.localPath)) {
    SkipFor(decision, "names a file by its short alias");
    return decision;
  }
  decision.target = programFolder + decision.localPath;
  decision.action = Action::Update;
  // A file listed before this one is judged by what the pass will have put there.
  if (std::optional<DecisionInputs::Staged> staged = inputs.StagedFor(decision.target)) {
    decision.compared = std::move(staged->file);
    Conclude(decision, entry, programFolder, std::move(staged->digest));
    return decision;
  }
  decision.compared = decision.target;
  if (!platform::IdentityOfFile(decision.compared, decision.identity)) {
    Conclude(decision, entry, programFolder, {});
    return decision;
  }
  // A record settles a file as current only. One that differs is no reason to leave the file
  // unread: it is to be replaced, and the patch for it is chosen by what it holds now.
  const std::string vouched = inputs.Vouched(decision.localPath, decision.identity);
  if (!vouched.empty() && vouched == entry.ExpectedDigest) {
    inputs.Relied(decision.localPath);
    Conclude(decision, entry, programFolder, vouched);
    return decision;
  }
  decision.awaitsDigest = true;
  return decision;
}

void Conclude(EntryDecision& decision, const FileListEntry& entry, const std::string& programFolder,
              std::string digest) {
  decision.awaitsDigest = false;
  decision.comparedDigest = std::move(digest);
  if (decision.comparedDigest == entry.ExpectedDigest) {
    decision.action = Action::Current;
  } else if (IsSameTarget(decision.target, programFolder + names::kStoredManifest)) {
    decision.action = Action::Skip;
    decision.skipReason = "names the stored manifest";
  } else {
    decision.action = Action::Update;
  }
}

EntryDecision DecideEntryNow(const FileListEntry& entry, const std::string& programFolder,
                             bool overridden, DecisionInputs& inputs, digest::Md5Digest& md5) {
  EntryDecision decision = DecideEntry(entry, programFolder, overridden, inputs);
  if (decision.awaitsDigest) {
    Conclude(decision, entry, programFolder, DigestOf(md5, decision.compared));
  }
  return decision;
}

std::string PathSkipReason(const std::string& localPath, std::string& fileName) {
  if (!LocalFileName(localPath, fileName)) return "not a name in code page 936 (GBK)";
  if (HasTwoDotComponent(fileName)) return "two-dot path";
  if (HasDeviceNameComponent(fileName)) return "names a Windows device";
  if (HasColon(fileName)) return "names a drive or a stream (a ':')";
  // A staged file's name is the pass's own: staging another entry would overwrite it.
  if (IsStagedName(fileName)) return "names a staged file";
  // The lock, the log, the journal and the temporaries in data\, or a path below one of them:
  // replacing the lock would let two passes run at once, and a folder made below a temporary
  // name would stop every later pass.
  if (IsLauncherOwnName(fileName)) return "names one of the launcher's own files";
  return {};
}

std::string DigestOf(digest::Md5Digest& md5, const std::string& path) {
  std::string text;
  if (!platform::IsRegularFile(path)) return text;
  md5.FileMd5Hex(path, text);
  return text;
}

}  // namespace update
