// The manifest publish writes: the page part (the user's or a short default), then the file
// list; the tool's own signed lines go just before "[HTML_END]". Whatever the page holds, the
// launcher must read back exactly the entries written, which is checked before any file goes
// out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Outcome.h"
#include "manifest/ManifestIndexLine.h"
#include "publish/PublishPlan.h"

namespace release_tool::publish {

// The page part: --page's file or the default. Refused when empty or when it holds a line
// that only publish may write.
Outcome ReadPage(const PublishOptions& options, std::string& page);

// Refused when the manifest of `page` with the planned entries (their digests not known yet)
// would not read back as written.
Outcome CheckReadsBack(const PublishOptions& options, const std::string& page,
                       const std::vector<PlannedFile>& planned);

// The whole manifest, unsigned: the page, the index's line and the expiry's (with
// options.expiresDays, counted from now), and one entry line for each planned file.
std::string ComposeManifest(const PublishOptions& options, const std::string& page,
                            const std::vector<PlannedFile>& planned,
                            const update::IndexReference& index);

}  // namespace release_tool::publish
