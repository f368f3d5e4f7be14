/*
 * Turns old releases into patches for the files of a new one. EarlierVersions gathers each path's
 * old MD5s and addresses from the kept manifests; OfferPatches then finds each old file on the
 * site, checks it, makes a patch within a size limit and serves it. A plan must have its digest
 * and served size before OfferPatches, and its patches before the release index is encoded.
 */
#include "publish/PatchOffers.h"

#include <algorithm>

#include "ReleaseHistory.h"
#include "ZstdPatch.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "manifest/EntryRules.h"
#include "zip/ExtractFirstEntry.h"

namespace release_tool::publish {

namespace fs = std::filesystem;

namespace {

// Makes the patch from `old` at `patchPath`, from the old file as it was served: unpacked
// first when it went out packaged. The patch is offered to launchers holding a file with the
// old MD5, so a served file that no longer gives it gets none (TooLarge).
PatchOutcome PatchFromServed(const PlannedFile& plan, const OldVersion& old,
                             const fs::path& oldServed, const std::string& stem,
                             std::uint64_t limit, std::string& error) {
  std::error_code ec;
  std::string oldPath = oldServed.string();
  std::string unpacked;
  if (update::IsZipUrl(old.url)) {
    const zip::Extraction extraction = zip::ExtractFirstEntryAs(oldPath, stem + ".old");
    // Kept even when the extraction failed, so that what it left behind can be removed.
    if (extraction.path) unpacked = *extraction.path;
    if (!extraction.Ok()) {
      if (!unpacked.empty()) fs::remove(unpacked, ec);
      // A package that cannot be unpacked costs this one patch, not the publish: the caller goes
      // on to the next version after TooLarge.
      return PatchOutcome::TooLarge;
    }
    oldPath = unpacked;
  }
  std::string oldMd5;
  digest::Md5Digest md5;
  // Compared after unpacking, because a manifest lists the MD5 of the content and not of the
  // package.
  const bool same = md5.NativeFileMd5Hex(oldPath, oldMd5) == 0 && oldMd5 == old.md5;
  PatchOutcome outcome = PatchOutcome::TooLarge;
  if (same) outcome = MakePatch(oldPath, plan.file.absolute, limit, stem + ".zst", error);
  if (!unpacked.empty()) fs::remove(unpacked, ec);
  return outcome;
}

// Serves the patch made at `patchPath` under its SHA-256 and describes it in `patch`.
bool ServePatch(const std::string& patchPath, ServedFiles& served, update::IndexPatch& patch,
                std::string& error) {
  std::error_code ec;
  patch.size = fs::file_size(patchPath, ec);
  std::string why;
  // When the size cannot be read the digest is not tried, so the message comes from `ec`,
  // otherwise from `why`.
  if (ec || !digest::NativeFileSha256Hex(patchPath, patch.sha256, &why)) {
    error = patchPath + ": " + (ec ? ec.message() : why);
    fs::remove(patchPath, ec);
    return false;
  }
  const std::string relative = "patches/" + patch.sha256 + ".zst";
  // Place uses up the patch file whether it succeeds or not, so nothing is left to remove here.
  if (!served.Place(patchPath, relative, error)) return false;
  patch.url = served.Url(relative);
  return true;
}

}  // namespace

// Walks `history` from its back, where the newest manifest is. An unreadable manifest still uses
// up one of `count`: with a count of 3 and one unreadable, two releases give versions.
std::map<std::string, std::vector<OldVersion>> EarlierVersions(const std::vector<fs::path>& history,
                                                               std::uint64_t count) {
  std::map<std::string, std::vector<OldVersion>> versions;
  std::uint64_t taken = 0;
  for (auto it = history.rbegin(); it != history.rend() && taken < count; ++it, ++taken) {
    std::vector<update::FileListEntry> entries;
    std::string error;
    if (ReadManifestEntries(*it, entries, error) != kDone) {
      Note(kName, error + "; no patches from it");
      continue;
    }
    for (const update::FileListEntry& entry : entries) {
      std::vector<OldVersion>& list = versions[entry.LocalPath];
      // Since newer manifests come first, an MD5 seen again keeps the address of the newest
      // release that served it.
      const bool known = std::any_of(list.begin(), list.end(), [&](const OldVersion& old) {
        return old.md5 == entry.ExpectedDigest;
      });
      if (!known) list.push_back({entry.ExpectedDigest, entry.Url});
    }
  }
  return versions;
}

bool OfferPatches(PlannedFile& plan, const std::vector<OldVersion>& versions, ServedFiles& served,
                  std::size_t index, std::string& error) {
  std::error_code ec;
  const SiteLayout& site = served.Site();
  // Nine tenths of the download, rounded up: 1000 bytes give 900, and 15 give (135 + 9) / 10 = 14.
  const std::uint64_t limit = (plan.servedSize * 9 + 9) / 10;
  std::size_t attempt = 0;
  for (const OldVersion& old : versions) {
    // A version with the same content needs no patch, and an entry holds at most
    // kMaxPatchesPerEntry.
    if (old.md5 == plan.digest || plan.patches.size() == update::kMaxPatchesPerEntry) continue;
    // For index 7 the temporaries start with "7-1", "7-2" and so on, so `index` must differ
    // between files whose patches are made at the same time.
    const std::string stem =
        (site.Partial() / (std::to_string(index) + "-" + std::to_string(++attempt))).string();
    const std::string oldServed = SiteFileOfUrl(old.url);
    // An address that gives no site file, a missing file and a link at the name are all passed
    // over without an error.
    if (oldServed.empty() ||
        !fs::is_regular_file(fs::symlink_status(site.Site() / oldServed, ec))) {
      continue;
    }
    const PatchOutcome outcome =
        PatchFromServed(plan, old, site.Site() / oldServed, stem, limit, error);
    if (outcome == PatchOutcome::Failed) return false;
    if (outcome == PatchOutcome::TooLarge) continue;
    update::IndexPatch patch;
    patch.fromMd5 = old.md5;
    if (!ServePatch(stem + ".zst", served, patch, error)) return false;
    // Added only once the patch is in place, so the index never names one that failed to be
    // served.
    plan.patches.push_back(std::move(patch));
  }
  return true;
}

}  // namespace release_tool::publish
