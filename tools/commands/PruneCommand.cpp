// merovel-release prune: removes the served files that none of the last N published manifests
// names. Clients holding one of those manifests still find every file it lists; a client that
// holds an older one gets its next manifest on its next start.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <vector>

#include "CommandTable.h"
#include "OptionParser.h"
#include "ReleaseHistory.h"
#include "SiteFolders.h"
#include "SiteLayout.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "merovel-release prune";

// True when `relative` (site-relative, `/` separators) lies in a folder named by content: a
// file of the published layout, which prune may remove. Anything else on the site (pages of
// its own, files of an older layout) is left alone.
bool IsPublishedFile(const std::string& relative) {
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string::npos;
       start = slash + 1) {
    if (IsContentFolderName(relative.substr(start, slash - start))) return true;
  }
  return IsIndexOrPatchFile(relative);
}

int RunPrune(const std::vector<std::string>& args) {
  std::string out, keepText = "2";
  bool dryRun = false;
  OptionParser parser(kName);
  parser.Value("--out", &out);
  parser.Value("--keep", &keepText);
  parser.Flag("--dry-run", &dryRun);
  if (!parser.Parse(args, nullptr)) return kUsageError;
  if (out.empty()) {
    std::fprintf(stderr, "%s: --out is needed\n", kName);
    return kUsageError;
  }
  char* end = nullptr;
  const unsigned long keep = std::strtoul(keepText.c_str(), &end, 10);
  if (keepText.empty() || *end != '\0' || keep < 1 || keep > 100000 || keepText[0] == '-') {
    std::fprintf(stderr, "%s: --keep %s: a number of manifests from 1 up\n", kName,
                 keepText.c_str());
    return kUsageError;
  }
  const SiteLayout site{fs::path(out)};
  std::error_code ec;
  if (!fs::is_directory(site.Site(), ec)) {
    std::fprintf(stderr, "%s: %s: not a folder\n", kName, out.c_str());
    return kFailed;
  }
  // A link planted among the tool's own folders could lead the removals out of the site.
  std::string error;
  if (const int status = CheckOwnPlaces(site, error); status != kDone) {
    std::fprintf(stderr, "%s: %s; nothing is removed\n", kName, error.c_str());
    return status;
  }
  std::vector<fs::path> published;
  if (const int status = PublishedManifests(site, published, error); status != kDone) {
    std::fprintf(stderr, "%s: %s; nothing is removed\n", kName, error.c_str());
    return status;
  }
  if (published.empty()) {
    std::fprintf(stderr, "%s: %s: no published manifests kept (%s); nothing is removed\n", kName,
                 out.c_str(), site.History().c_str());
    return kRefusedInput;
  }
  const std::size_t dropped = published.size() > keep ? published.size() - keep : 0;
  std::vector<fs::path> kept(published.begin() + static_cast<std::ptrdiff_t>(dropped),
                             published.end());
  // The live manifest is always kept, even one written by other means.
  kept.push_back(site.Manifest());
  std::set<std::string> named;
  for (const auto& manifest : kept) {
    // Removing files on a misread manifest could break clients: stop instead.
    // A kept release's index and every patch it offers stay with its files.
    int status = AddNamedFiles(manifest, named, error);
    if (status == kDone) status = AddIndexFiles(site, manifest, named, error);
    if (status != kDone) {
      std::fprintf(stderr, "%s: %s; nothing is removed\n", kName, error.c_str());
      return status;
    }
  }

  // The folders of the files the kept manifests name are where publish wrote: a link among
  // them was planted, and what it leads to is none of the site's.
  std::set<fs::path> folders;
  for (const std::string& file : named) folders.insert(fs::path(file).parent_path());
  for (const fs::path& folder : folders) {
    if (const int status = CheckSiteFolder(site.Site(), folder, error); status != kDone) {
      std::fprintf(stderr, "%s: %s; nothing is removed\n", kName, error.c_str());
      return status;
    }
  }

  std::vector<fs::path> doomed;
  std::uint64_t doomedBytes = 0;
  std::size_t keptFiles = 0;
  const fs::path toolFolder = site.ToolFolder();
  for (fs::recursive_directory_iterator it(site.Site(), ec), stop; !ec && it != stop;
       it.increment(ec)) {
    if (it->path() == toolFolder) {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    const std::string relative = fs::relative(it->path(), site.Site(), ec).generic_string();
    if (!IsPublishedFile(relative)) continue;
    if (named.count(relative) != 0) {
      ++keptFiles;
      continue;
    }
    doomed.push_back(it->path());
    doomedBytes += it->file_size(ec);
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s: %s; nothing is removed\n", kName, out.c_str(),
                 ec.message().c_str());
    return kFailed;
  }
  // Files being written by a publish that did not finish.
  for (fs::directory_iterator it(site.Partial(), ec), stop; !ec && it != stop; it.increment(ec)) {
    doomed.push_back(it->path());
  }
  ec.clear();

  int failures = 0;
  std::sort(doomed.begin(), doomed.end());
  for (const auto& path : doomed) {
    if (dryRun) {
      std::printf("remove\t%s\n", path.c_str());
      continue;
    }
    if (!fs::remove(path, ec) && ec) {
      std::fprintf(stderr, "%s: %s: cannot be removed: %s\n", kName, path.c_str(),
                   ec.message().c_str());
      ++failures;
      continue;
    }
    // Folders left empty go as well, up to the site's top.
    for (fs::path folder = path.parent_path(); folder != site.Site() && folder != site.Partial();
         folder = folder.parent_path()) {
      if (!fs::is_empty(folder, ec) || ec || !fs::remove(folder, ec)) break;
    }
  }
  if (!dryRun) {
    for (std::size_t i = 0; i < dropped; ++i) {
      if (!fs::remove(published[i], ec) && ec) {
        std::fprintf(stderr, "%s: %s: cannot be removed: %s\n", kName, published[i].c_str(),
                     ec.message().c_str());
        ++failures;
      }
    }
  }
  std::printf(
      "%s %zu file(s) (%llu bytes); kept %zu file(s) named by the last %zu "
      "manifest(s)%s\n",
      dryRun ? "would remove" : "removed", doomed.size(),
      static_cast<unsigned long long>(doomedBytes), keptFiles, kept.size() - 1,
      dryRun ? "; nothing removed" : "");
  return failures > 0 ? kFailed : kDone;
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
}  // namespace release_tool
