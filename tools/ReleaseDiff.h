// What a publish would change for clients: the release's files against the live manifest,
// by local path and digest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "manifest/FileListEntry.h"

namespace release_tool {

struct ReleaseChange {
  enum class Kind { Add, Change, Remove };
  Kind kind;
  std::string localPath;
  std::uint64_t size;  // the new file's size; for a removal, the served file's, 0 if unknown
};

struct NewFile {
  std::string localPath;
  std::string digest;
  std::uint64_t size;
};

// The changes from `live` (the served manifest's entries) to `release`, in the release's order
// followed by the removals in the live manifest's order. `servedSize` gives a removed entry's
// size on the site, or 0.
std::vector<ReleaseChange> DiffRelease(
    const std::vector<update::FileListEntry>& live, const std::vector<NewFile>& release,
    const std::function<std::uint64_t(const update::FileListEntry&)>& servedSize);

const char* ChangeKindName(ReleaseChange::Kind kind);

}  // namespace release_tool
