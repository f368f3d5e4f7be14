// The release index of a publish: every file's size, SHA-256 and patches, served under its own
// SHA-256 beside the files it describes, for the manifest to name in a signed line.
#pragma once

#include <cstdint>
#include <vector>

#include "Outcome.h"
#include "manifest/ManifestIndexLine.h"
#include "publish/PublishPlan.h"
#include "publish/ServedFiles.h"

namespace release_tool::publish {

// Serves the index of `planned` as release number `release` and describes it in `reference`.
Outcome ServeReleaseIndex(const std::vector<PlannedFile>& planned, std::uint64_t release,
                          ServedFiles& served, update::IndexReference& reference);

}  // namespace release_tool::publish
