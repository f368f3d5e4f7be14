/*
 * Checks, and on request creates, the folders a site keeps for itself. One walk serves both uses:
 * it goes down from the site's folder, examines each component with lstat and stops at the first
 * that is unfit. Callers pass paths relative to the site, which SiteRelative derives from the full
 * ones.
 */
#include "SiteFolders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "CommandTable.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

int WalkSiteFolder(const fs::path& site, const fs::path& relative, bool create,
                   std::string& error) {
  fs::path at = site;
  // The site's own folder is the one the user named, reached however they named it.
  std::error_code ec;
  // create_directories also returns false when the folder exists already, so only `ec` tells a
  // failure.
  if (create && !fs::is_directory(site, ec) && !fs::create_directories(site, ec) && ec) {
    error = site.string() + ": cannot be created: " + ec.message();
    return kFailed;
  }
  for (const fs::path& part : relative.relative_path()) {
    if (part.empty() || part == ".") continue;
    at /= part;
    // Refused before any lstat, since ".." names a real folder and would pass the checks below.
    if (part == "..") {
      error = at.string() + ": leads out of the site's folder";
      return kRefusedInput;
    }
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        error = at.string() + ": " + std::strerror(errno);
        return kFailed;
      }
      // Nothing can exist below a missing folder, so there is nothing left to check.
      if (!create) return kDone;
      // Another worker may make the same folder at the same moment: EEXIST is fine, and the
      // folder is examined again below either way.
      if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
        error = at.string() + ": cannot be created: " + std::strerror(errno);
        return kFailed;
      }
      // Looks again because `st` was not filled by the failed lstat, and on EEXIST the name may
      // belong to a link or a file.
      if (::lstat(at.c_str(), &st) != 0) {
        error = at.string() + ": " + std::strerror(errno);
        return kFailed;
      }
    }
    if (S_ISLNK(st.st_mode)) {
      error = at.string() +
              ": a symbolic link among the site's own folders; it is never followed (replace "
              "it by a folder)";
      return kRefusedInput;
    }
    if (!S_ISDIR(st.st_mode)) {
      error = at.string() + ": not a folder, where the site keeps one";
      return kRefusedInput;
    }
  }
  return kDone;
}

}  // namespace

int MakeSiteFolder(const fs::path& site, const fs::path& relative, std::string& error) {
  return WalkSiteFolder(site, relative, true, error);
}

int CheckSiteFolder(const fs::path& site, const fs::path& relative, std::string& error) {
  return WalkSiteFolder(site, relative, false, error);
}

int CheckOwnPlaces(const SiteLayout& site, std::string& error) {
  // The walks to History and Partial pass through the tool's own folder, so it needs no entry
  // here.
  for (const fs::path& folder : {site.History(), site.Partial(), site.Manifest().parent_path()}) {
    if (const int status = CheckSiteFolder(site.Site(), SiteRelative(site, folder), error);
        status != kDone) {
      return status;
    }
  }
  struct stat st {};
  if (::lstat(site.Manifest().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    error = site.Manifest().string() + ": not a regular file, where the site keeps its manifest";
    return kRefusedInput;
  }
  return kDone;
}

// Works on the text of the paths alone and resolves no link, so the walk still meets each link by
// name. With site /srv/a, /srv/a/qtpd gives qtpd.
fs::path SiteRelative(const SiteLayout& site, const fs::path& path) {
  return path.lexically_relative(site.Site());
}

}  // namespace release_tool
