// The release index a served manifest names, fetched and held to the manifest: its size, its
// SHA-256, its form, and one entry per manifest entry with the same path and MD5, in order.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "manifest/FileListEntry.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ReleaseIndex.h"
#include "verify/Downloads.h"

namespace release_tool::verify {

// False with the cause.
bool FetchIndex(SiteConnection& site, const update::IndexReference& reference,
                const std::vector<update::FileListEntry>& entries,
                const std::filesystem::path& folder, update::ReleaseIndex& index,
                std::string& cause);

}  // namespace release_tool::verify
