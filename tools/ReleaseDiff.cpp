/*
 * Compares a release with the live manifest by local path and digest, and names the resulting
 * kinds of change. The release is walked first for additions and changes, which also collects the
 * paths that the second walk, over the live entries, needs to find removals.
 */
#include "ReleaseDiff.h"

#include <map>
#include <set>

namespace release_tool {

std::vector<ReleaseChange> DiffRelease(
    const std::vector<update::FileListEntry>& live, const std::vector<NewFile>& release,
    const std::function<std::uint64_t(const update::FileListEntry&)>& servedSize) {
  // The launcher walks the list in order, so of two entries for one path the last one decides
  // what stays installed.
  std::map<std::string, std::string> liveDigests;
  for (const auto& entry : live) liveDigests[entry.LocalPath] = entry.ExpectedDigest;
  std::vector<ReleaseChange> changes;
  std::set<std::string> released;
  for (const auto& file : release) {
    released.insert(file.localPath);
    const auto found = liveDigests.find(file.localPath);
    if (found == liveDigests.end()) {
      changes.push_back({ReleaseChange::Kind::Add, file.localPath, file.size});
    } else if (found->second != file.digest) {
      // A file whose digest is unchanged yields no entry at all.
      changes.push_back({ReleaseChange::Kind::Change, file.localPath, file.size});
    }
  }
  std::set<std::string> removed;
  for (const auto& entry : live) {
    // The insert runs only for paths absent from the release, and its result drops repeats: a
    // removed path listed twice is reported once.
    if (released.count(entry.LocalPath) != 0 || !removed.insert(entry.LocalPath).second) continue;
    changes.push_back({ReleaseChange::Kind::Remove, entry.LocalPath, servedSize(entry)});
  }
  return changes;
}

const char* ChangeKindName(ReleaseChange::Kind kind) {
  switch (kind) {
    case ReleaseChange::Kind::Add: return "add";
    case ReleaseChange::Kind::Change: return "change";
    case ReleaseChange::Kind::Remove: return "remove";
  }
  // Reached only by a value outside the enumeration.
  return "?";
}

}  // namespace release_tool
