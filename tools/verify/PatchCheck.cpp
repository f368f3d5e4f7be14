#include "verify/PatchCheck.h"

#include <vector>

#include "CommandTable.h"
#include "ReleaseHistory.h"
#include "SiteLayout.h"
#include "ZstdPatch.h"
#include "digest/Md5Digest.h"
#include "manifest/EntryRules.h"
#include "zip/ExtractFirstEntry.h"

namespace release_tool::verify {

namespace fs = std::filesystem;

namespace {

// Applies the patch at `patchPath` to the old file `old` and checks the result against
// `entry`. The result is only digested: the patch decides nothing written, and takes no disk.
bool AppliesTo(const OldFiles::mapped_type& old, const std::string& patchPath,
               const update::IndexEntry& entry, const update::IndexPatch& patch,
               const fs::path& folder, std::string& cause) {
  std::string oldPath = old.first.string();
  if (old.second) {
    const zip::Extraction unpacked = zip::ExtractFirstEntryAs(oldPath, (folder / "old").string());
    if (!unpacked.Ok()) {
      cause = oldPath + ": not unpacked: " + unpacked.reason;
      return false;
    }
    oldPath = *unpacked.path;
  }
  digest::Md5Digest md5;
  std::string oldMd5;
  if (md5.NativeFileMd5Hex(oldPath, oldMd5) != 0 || oldMd5 != patch.fromMd5) {
    cause = oldPath + ": the old file does not give MD5 " + patch.fromMd5;
    return false;
  }
  PatchedFile made;
  if (!DigestPatchedFile(oldPath, patchPath, entry.size, made, cause)) return false;
  if (made.md5 != entry.md5 || made.sha256 != entry.sha256) {
    cause = "applied to " + oldPath + " it gives " + std::to_string(entry.size) +
            " bytes with SHA-256 " + made.sha256 + " and MD5 " + made.md5 + ", not the entry's";
    return false;
  }
  return true;
}

}  // namespace

bool CollectOldFiles(const std::string& siteFolder, OldFiles& files, std::string& error) {
  const SiteLayout site{fs::path(siteFolder)};
  std::vector<fs::path> manifests;
  if (PublishedManifests(site, manifests, error) != kDone) return false;
  manifests.push_back(site.Manifest());
  for (const fs::path& manifest : manifests) {
    std::vector<update::FileListEntry> entries;
    if (ReadManifestEntries(manifest, entries, error, true) != kDone) return false;
    for (const update::FileListEntry& entry : entries) {
      const std::string served = SiteFileOfUrl(entry.Url);
      if (served.empty()) continue;
      files[{entry.LocalPath, entry.ExpectedDigest}] = {site.Site() / served,
                                                        update::IsZipUrl(entry.Url)};
    }
  }
  return true;
}

bool CheckPatch(SiteConnection& site, const update::IndexEntry& entry,
                const update::IndexPatch& patch, const OldFiles* oldFiles, const fs::path& folder,
                std::string& cause) {
  EmptyFolder(folder);
  const std::string patchPath = (folder / "patch.zst").string();
  digest::Sha256 strong;
  if (!Fetch(site, patch.url, patchPath, patch.size, &strong, cause) ||
      !HasSizeAndSha256(patchPath, strong, patch.size, patch.sha256, "listed", cause)) {
    return false;
  }
  if (oldFiles == nullptr) return true;
  const auto old = oldFiles->find({entry.path, patch.fromMd5});
  if (old == oldFiles->end()) {
    cause = "no kept manifest names the old file (MD5 " + patch.fromMd5 + ")";
    return false;
  }
  return AppliesTo(old->second, patchPath, entry, patch, folder, cause);
}

}  // namespace release_tool::verify
