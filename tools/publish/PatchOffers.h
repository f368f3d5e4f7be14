// Patches from the versions of a file that recent releases served to the version this one
// serves, offered in the release index to launchers holding an old version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "publish/PublishPlan.h"
#include "publish/ServedFiles.h"

namespace release_tool::publish {

// An earlier version of a release file, as a kept manifest names it.
struct OldVersion {
  std::string md5;
  std::string url;
};

// The versions of every path (the manifest's bytes) in the last `count` kept manifests, the
// newest first, one per MD5. A kept manifest that cannot be read gives none, with a note.
std::map<std::string, std::vector<OldVersion>> EarlierVersions(
    const std::vector<std::filesystem::path>& history, std::uint64_t count);

// Makes the patches from `versions` to the file of `plan` (already served, so its served size
// is known) and serves those worth offering: smaller than 90% of the full download. An old
// version whose served file is gone or no longer gives its MD5 gets none. `index` names the
// temporaries. False with `error` set when a file cannot be written.
bool OfferPatches(PlannedFile& plan, const std::vector<OldVersion>& versions, ServedFiles& served,
                  std::size_t index, std::string& error);

}  // namespace release_tool::publish
