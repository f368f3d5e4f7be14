// merovel-release prune: removes the served files that none of the last N published manifests
// names. Clients holding one of those manifests still find every file it lists; a client that
// holds an older one gets its next manifest on its next start.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "CommandTable.h"
#include "Outcome.h"
#include "SiteLayout.h"
#include "prune/PrunePlan.h"

namespace release_tool::prune {
namespace {

namespace fs = std::filesystem;

// Removes what `plan` dooms, and the manifests it drops. A file that cannot be removed is
// named and the rest still go.
Outcome Remove(const SiteLayout& site, const PrunePlan& plan) {
  Outcome outcome;
  const auto failed = [&](const fs::path& path, const std::error_code& ec) {
    outcome.lines.push_back(path.string() + ": cannot be removed: " + ec.message());
    outcome.status = kFailed;
  };
  std::error_code ec;
  for (const auto& path : plan.doomed) {
    if (!fs::remove(path, ec) && ec) {
      failed(path, ec);
      continue;
    }
    // Folders left empty go as well, up to the site's top.
    for (fs::path folder = path.parent_path(); folder != site.Site() && folder != site.Partial();
         folder = folder.parent_path()) {
      if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) break;
    }
  }
  for (const auto& manifest : plan.dropped) {
    if (!fs::remove(manifest, ec) && ec) failed(manifest, ec);
  }
  return outcome;
}

Outcome RunPrune(const std::vector<std::string>& args) {
  PruneOptions options;
  if (Outcome parsed = ParseOptions(args, options); !parsed.Ok()) return parsed;
  const SiteLayout site{fs::path(options.out)};
  PrunePlan plan;
  if (Outcome planned = PlanPrune(site, options, plan); !planned.Ok()) return planned;
  Outcome outcome;
  if (options.dryRun) {
    for (const auto& path : plan.doomed) std::printf("remove\t%s\n", path.c_str());
  } else {
    outcome = Remove(site, plan);
  }
  std::printf(
      "%s %zu file(s) (%llu bytes); kept %zu file(s) named by the last %zu "
      "manifest(s)%s\n",
      options.dryRun ? "would remove" : "removed", plan.doomed.size(),
      static_cast<unsigned long long>(plan.doomedBytes), plan.keptFiles, plan.keptManifests,
      options.dryRun ? "; nothing removed" : "");
  return outcome;
}

const CommandRegistration kPrune({
    "prune",
    "--out SITE [--keep N] [--dry-run]",
    "remove the served files of SITE that none of the last N published manifests names",
    "options:\n"
    "  --out SITE   the site that 'merovel-release publish' writes\n"
    "  --keep N     how many of the latest published manifests keep their files (default 2);\n"
    "               the live manifest always does\n"
    "  --dry-run    print what would be removed and remove nothing\n"
    "\n"
    "Only files in the folders publish names by content are removed, release indexes and\n"
    "patches (index/, patches/) that no kept manifest's index names, and the manifests\n"
    "older than the last N that SITE/.merovel-release/ keeps; other files are left alone.\n",
    RunPrune,
});

}  // namespace
}  // namespace release_tool::prune
