#include "prune/PrunePlan.h"

#include <algorithm>
#include <cstdlib>

#include "OptionParser.h"
#include "ReleaseHistory.h"
#include "SiteFolders.h"

namespace release_tool::prune {

namespace fs = std::filesystem;

namespace {

// Every failure before the removals leaves the site whole.
Outcome Untouched(int status, const std::string& error) {
  return Fail(status, error + "; nothing is removed");
}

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

// The manifests that keep their files and what they name.
Outcome FindKept(const SiteLayout& site, const PruneOptions& options, PrunePlan& plan) {
  std::vector<fs::path> published;
  std::string error;
  if (const int status = PublishedManifests(site, published, error); status != kDone) {
    return Untouched(status, error);
  }
  if (published.empty()) {
    return Untouched(kRefusedInput, options.out + ": no published manifests kept (" +
                                        site.History().string() + ")");
  }
  const std::size_t dropped = published.size() > options.keep ? published.size() - options.keep : 0;
  plan.dropped.assign(published.begin(), published.begin() + static_cast<std::ptrdiff_t>(dropped));
  std::vector<fs::path> kept(published.begin() + static_cast<std::ptrdiff_t>(dropped),
                             published.end());
  plan.keptManifests = kept.size();
  // The live manifest is always kept, even one written by other means.
  kept.push_back(site.Manifest());
  for (const auto& manifest : kept) {
    // Removing files on a misread manifest could break clients: stop instead.
    // A kept release's index and every patch it offers stay with its files.
    int status = AddNamedFiles(manifest, plan.named, error);
    if (status == kDone) status = AddIndexFiles(site, manifest, plan.named, error);
    if (status != kDone) return Untouched(status, error);
  }
  // The folders of the files the kept manifests name are where publish wrote: a link among
  // them was planted, and what it leads to is none of the site's.
  std::set<fs::path> folders;
  for (const std::string& file : plan.named) folders.insert(fs::path(file).parent_path());
  for (const fs::path& folder : folders) {
    if (const int status = CheckSiteFolder(site.Site(), folder, error); status != kDone) {
      return Untouched(status, error);
    }
  }
  return Done();
}

// The published files nothing kept names, and what a publish that did not finish left.
Outcome FindDoomed(const SiteLayout& site, const PruneOptions& options, PrunePlan& plan) {
  std::error_code ec;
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
    if (plan.named.count(relative) != 0) {
      ++plan.keptFiles;
      continue;
    }
    plan.doomed.push_back(it->path());
    plan.doomedBytes += it->file_size(ec);
  }
  if (ec) return Untouched(kFailed, options.out + ": " + ec.message());
  for (fs::directory_iterator it(site.Partial(), ec), stop; !ec && it != stop; it.increment(ec)) {
    plan.doomed.push_back(it->path());
  }
  std::sort(plan.doomed.begin(), plan.doomed.end());
  return Done();
}

}  // namespace

Outcome ParseOptions(const std::vector<std::string>& args, PruneOptions& options) {
  std::string keepText = "2";
  OptionParser parser;
  parser.Value("--out", &options.out);
  parser.Value("--keep", &keepText);
  parser.Flag("--dry-run", &options.dryRun);
  if (Outcome parsed = parser.Parse(args, nullptr); !parsed.Ok()) return parsed;
  if (options.out.empty()) return Fail(kUsageError, "--out is needed");
  char* end = nullptr;
  options.keep = std::strtoul(keepText.c_str(), &end, 10);
  if (keepText.empty() || *end != '\0' || options.keep < 1 || options.keep > 100000 ||
      keepText[0] == '-') {
    return Fail(kUsageError, "--keep " + keepText + ": a number of manifests from 1 up");
  }
  return Done();
}

Outcome PlanPrune(const SiteLayout& site, const PruneOptions& options, PrunePlan& plan) {
  std::error_code ec;
  if (!fs::is_directory(site.Site(), ec)) return Fail(kFailed, options.out + ": not a folder");
  // A link planted among the tool's own folders could lead the removals out of the site.
  std::string error;
  if (const int status = CheckOwnPlaces(site, error); status != kDone) {
    return Untouched(status, error);
  }
  if (Outcome kept = FindKept(site, options, plan); !kept.Ok()) return kept;
  return FindDoomed(site, options, plan);
}

}  // namespace release_tool::prune
