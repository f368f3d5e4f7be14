#include "update/EntryDecision.h"

#include "platform/FileSystem.h"
#include "update/EntryRules.h"
#include "update/InstallationNames.h"
#include "update/StagedCommit.h"
#include "update/TargetKey.h"

namespace update {

EntryDecision DecideByPath(const FileListEntry& entry, const std::string& programFolder) {
  EntryDecision decision;
  decision.skipReason = PathSkipReason(entry.LocalPath, decision.localPath);
  if (!decision.skipReason.empty()) return decision;
  if (ReachesThroughAlias(programFolder, decision.localPath)) {
    decision.skipReason = "names a file by its short alias";
    return decision;
  }
  decision.target = programFolder + decision.localPath;
  decision.action = EntryDecision::Action::Update;
  return decision;
}

void DecideByDigest(EntryDecision& decision, const FileListEntry& entry,
                    const std::string& programFolder, const std::string& digest) {
  if (digest == entry.ExpectedDigest) {
    decision.action = EntryDecision::Action::Current;
  } else if (IsSameTarget(decision.target, programFolder + names::kStoredManifest)) {
    decision.action = EntryDecision::Action::Skip;
    decision.skipReason = "names the stored manifest";
  } else {
    decision.action = EntryDecision::Action::Update;
  }
}

EntryDecision DecideEntry(const FileListEntry& entry, const std::string& programFolder,
                          digest::Md5Digest& md5,
                          const std::function<std::string(const std::string&)>& upcoming) {
  EntryDecision decision = DecideByPath(entry, programFolder);
  if (decision.action == EntryDecision::Action::Skip) return decision;
  const std::string compared = upcoming ? upcoming(decision.target) : decision.target;
  DecideByDigest(decision, entry, programFolder, DigestOf(md5, compared));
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
