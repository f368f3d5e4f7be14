// The patches a release index offers: each served with its listed size and SHA-256 and, with
// the published site at hand, applied to the old file it is offered for.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "manifest/ReleaseIndex.h"
#include "verify/Downloads.h"

namespace release_tool::verify {

// The old files a site's kept manifests name: (local path, MD5) to the served file on disk
// and whether it is served packaged.
using OldFiles =
    std::map<std::pair<std::string, std::string>, std::pair<std::filesystem::path, bool>>;

// The old files of the published site folder `siteFolder`. False with `error` naming the file.
bool CollectOldFiles(const std::string& siteFolder, OldFiles& files, std::string& error);

// Fetches `patch` (no more of it than its listed size) and checks its size and SHA-256; with
// `oldFiles`, applies it to the old file it is offered for and checks that the result is
// `entry`. False with the cause.
bool CheckPatch(SiteConnection& site, const update::IndexEntry& entry,
                const update::IndexPatch& patch, const OldFiles* oldFiles,
                const std::filesystem::path& folder, std::string& cause);

}  // namespace release_tool::verify
