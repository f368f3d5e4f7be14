// What a prune removes: the published files of a site that none of the manifests it keeps
// names, found before anything is removed. A manifest that cannot be read, or a link planted
// where publish writes, stops the prune before it removes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Outcome.h"
#include "SiteLayout.h"

namespace release_tool::prune {

inline constexpr char kName[] = "merovel-release prune";

struct PruneOptions {
  std::string out;
  unsigned long keep = 2;
  bool dryRun = false;
};

struct PrunePlan {
  std::vector<std::filesystem::path> dropped;  // kept manifests older than the last `keep`
  std::size_t keptManifests = 0;               // the published manifests that keep their files
  std::set<std::string> named;                 // site-relative, what those and the live one name
  std::vector<std::filesystem::path> doomed;   // in name order
  std::uint64_t doomedBytes = 0;
  std::size_t keptFiles = 0;
};

Outcome ParseOptions(const std::vector<std::string>& args, PruneOptions& options);

Outcome PlanPrune(const SiteLayout& site, const PruneOptions& options, PrunePlan& plan);

}  // namespace release_tool::prune
