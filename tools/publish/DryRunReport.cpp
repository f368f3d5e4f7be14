/*
 * Digests the planned files and prints what publishing them would change against the live
 * manifest, without writing to the site. The digests go into the caller's list first, because the
 * comparison takes them from there. A file that cannot be digested ends the report before any
 * change is printed.
 */
#include "publish/DryRunReport.h"

#include <cstdio>
#include <filesystem>

#include "ReleaseDiff.h"
#include "ReleaseHistory.h"
#include "manifest/EntryRules.h"
#include "publish/FileDigest.h"

namespace release_tool::publish {

namespace fs = std::filesystem;

namespace {

// The live manifest's entries by the release's names (the manifest's paths are GBK); none
// when it cannot be read, with a note.
std::vector<update::FileListEntry> LiveEntries(const SiteLayout& site) {
  std::vector<update::FileListEntry> live;
  std::string error;
  if (ReadManifestEntries(site.Manifest(), live, error, true) != kDone) {
    Note(kName, error + "; everything counts as added");
    live.clear();
  }
  // Both sides of the comparison need the same naming, or a file could not be matched with its own
  // live entry.
  for (update::FileListEntry& entry : live) {
    std::string fileName;
    update::LocalFileName(entry.LocalPath, fileName);
    entry.LocalPath = std::move(fileName);
  }
  return live;
}

void PrintChanges(const SiteLayout& site, const std::vector<PlannedFile>& planned) {
  std::vector<NewFile> release;
  for (const auto& plan : planned) {
    release.push_back({plan.file.localPath, plan.digest, plan.size});
  }
  const auto changes =
      DiffRelease(LiveEntries(site), release, [&](const update::FileListEntry& entry) {
        const std::string served = SiteFileOfUrl(entry.Url);
        std::error_code ec;
        const auto size = served.empty() ? 0 : fs::file_size(site.Site() / served, ec);
        // A failed file_size returns the largest value, not zero, so the error code decides. An
        // entry with no site file also counts as 0 bytes.
        return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
      });
  // Indexed by the change kind's numeric value, which must stay 0 for added, 1 for changed and 2
  // for removed to fit the summary.
  unsigned long long counts[3] = {}, bytes[3] = {};
  for (const auto& change : changes) {
    std::printf("%s\t%llu\t%s\n", ChangeKindName(change.kind),
                static_cast<unsigned long long>(change.size), change.localPath.c_str());
    const auto kind = static_cast<std::size_t>(change.kind);
    ++counts[kind];
    bytes[kind] += change.size;
  }
  // Removed files are not among the planned ones, so only added and changed are subtracted: 10
  // planned with 2 added, 3 changed and 1 removed leaves 5 unchanged.
  std::printf(
      "dry run: %llu to add (%llu bytes), %llu to change (%llu bytes), %llu to remove "
      "(%llu bytes), %zu unchanged; nothing written\n",
      counts[0], bytes[0], counts[1], bytes[1], counts[2], bytes[2],
      planned.size() - static_cast<std::size_t>(counts[0] + counts[1]));
}

}  // namespace

Outcome ReportDryRun(const SiteLayout& site, std::vector<PlannedFile>& planned,
                     std::uint64_t totalBytes) {
  {
    Progress progress("digesting", planned.size(), totalBytes);
    digest::Md5Digest md5;
    std::string error;
    for (auto& plan : planned) {
      if (!DigestFile(plan.file.absolute, md5, progress, plan.digest, error)) {
        return Fail(kFailed, error);
      }
      progress.FileDone();
    }
  }
  PrintChanges(site, planned);
  return Done();
}

}  // namespace release_tool::publish
