// What a publish would change for clients, printed instead of writing anything: one line per
// file added, changed or removed against the live manifest, with sizes, and a summary.
#pragma once

#include <vector>

#include "SiteLayout.h"
#include "publish/PublishPlan.h"

namespace release_tool::publish {

// Digests every planned file (the report compares by MD5) and prints the report.
Outcome ReportDryRun(const SiteLayout& site, std::vector<PlannedFile>& planned,
                     std::uint64_t totalBytes);

}  // namespace release_tool::publish
