// The manifests a site has published, kept so that prune knows which served files a client
// may still ask for.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SiteLayout.h"
#include "update/FileListEntry.h"

namespace release_tool {

// The kept manifests of `site`, oldest first. Files in the history folder that are not named
// as the tool names them are ignored.
std::vector<std::filesystem::path> PublishedManifests(const SiteLayout& site);

// Where the next published manifest is kept: one number above the highest so far.
std::filesystem::path NextHistoryPath(const SiteLayout& site);

// The entries of a stored manifest as the launcher reads them. False with `error` naming the
// file when it cannot be read or the launcher would refuse it; a missing file is no error
// when `missingIsEmpty` holds.
bool ReadManifestEntries(const std::filesystem::path& manifest,
                         std::vector<update::FileListEntry>& entries, std::string& error,
                         bool missingIsEmpty = false);

// The site-relative path (`/` separators, no leading one) that `url` names on a site, or empty
// when it is no http(s) URL or carries a query.
std::string SiteFileOfUrl(const std::string& url);

// Adds the site-relative paths of every file `manifest` names to `paths`. False as
// ReadManifestEntries.
bool AddNamedFiles(const std::filesystem::path& manifest, std::set<std::string>& paths,
                   std::string& error);

}  // namespace release_tool
