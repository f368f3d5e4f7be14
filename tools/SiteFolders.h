// The folders publish and prune write in below a site (the tool's own folder, qtpd/, the
// folders of served files) are walked one component at a time and never through a symbolic
// link: a link planted there, to a folder outside the site, would otherwise receive the
// packages publish writes and lose the files prune removes.
#pragma once

#include <filesystem>
#include <string>

#include "SiteLayout.h"

namespace release_tool {

// Makes `relative` (a folder path below `site`) exist with every component a real folder,
// creating what is missing. Returns 0; or kRefusedInput when a component is a link, not a
// folder, or "..", and kFailed when one cannot be made, both with `error` naming it.
int MakeSiteFolder(const std::filesystem::path& site, const std::filesystem::path& relative,
                   std::string& error);

// The same check without creating anything: a missing component ends the walk with 0.
int CheckSiteFolder(const std::filesystem::path& site, const std::filesystem::path& relative,
                    std::string& error);

// The tool's own places on `site`, checked as CheckSiteFolder does: .merovel-release/ with its
// manifests/ and partial/, qtpd/, and the live manifest, which may be missing or a regular
// file only.
int CheckOwnPlaces(const SiteLayout& site, std::string& error);

// The site-relative form of `path`, a path below `site.Site()`.
std::filesystem::path SiteRelative(const SiteLayout& site, const std::filesystem::path& path);

}  // namespace release_tool
