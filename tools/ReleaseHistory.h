// The manifests a site has published, kept so that prune knows which served files a client
// may still ask for.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "SiteLayout.h"
#include "manifest/FileListEntry.h"

namespace release_tool {

// The kept manifests of `site`, oldest first, into `paths`. Files in the history folder that
// are not named as the tool names them are ignored; one that is so named but is no regular
// file (a planted link, FIFO or folder) is refused. Returns 0, or kRefusedInput / kFailed
// with `error` naming the file.
int PublishedManifests(const SiteLayout& site, std::vector<std::filesystem::path>& paths,
                       std::string& error);

// Where the next published manifest is kept: one number above the highest of `kept`.
std::filesystem::path NextHistoryPath(const SiteLayout& site,
                                      const std::vector<std::filesystem::path>& kept);

// A manifest of the site's own (the live one, a kept one) read whole: never through a link at
// its name, never waiting on a FIFO. Returns 0, or the exit status with `error` naming the
// file; a missing file is read as empty when `missingIsEmpty` holds.
int ReadSiteManifest(const std::filesystem::path& manifest, std::string& text, std::string& error,
                     bool missingIsEmpty);

// The entries of a stored manifest as the launcher reads them. Returns 0, or the exit status
// with `error` naming the file when it cannot be read (ReadSiteManifest) or the launcher
// would refuse it (kFailed); a missing file is no error when `missingIsEmpty` holds.
int ReadManifestEntries(const std::filesystem::path& manifest,
                        std::vector<update::FileListEntry>& entries, std::string& error,
                        bool missingIsEmpty = false);

// The site-relative path (`/` separators, no leading one) that `url` names on a site, or empty
// when it is no http(s) URL or carries a query.
std::string SiteFileOfUrl(const std::string& url);

// Adds the site-relative paths of every file `manifest` names to `paths`. Returns as
// ReadManifestEntries.
int AddNamedFiles(const std::filesystem::path& manifest, std::set<std::string>& paths,
                  std::string& error);

// Adds to `paths` the site-relative paths of the release index `manifest` names and of every
// patch that index offers. A manifest without an index line adds nothing; so does one whose
// index is missing from `site` (a note on standard error says so: its patches are then of no
// use). Returns 0, or kFailed with `error` naming the file when the line is unusable, or the
// index does not match it or cannot be read.
int AddIndexFiles(const SiteLayout& site, const std::filesystem::path& manifest,
                  std::set<std::string>& paths, std::string& error);

// True when `relative` (site-relative, `/` separators) is a release index or a patch as
// publish names them: index/SHA256.txt or patches/SHA256.zst below the base path.
bool IsIndexOrPatchFile(const std::string& relative);

}  // namespace release_tool
