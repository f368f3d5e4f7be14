#include "verify/PatchCheck.h"

#include <vector>

#include "CommandTable.h"
#include "ReleaseHistory.h"
#include "SiteLayout.h"
#include "ZstdPatch.h"
#include "digest/Md5Digest.h"
#include "manifest/EntryRules.h"
#include "platform/FileSystem.h"
#include "update/PatchSource.h"
#include "zip/ExtractFirstEntry.h"

namespace release_tool::verify {

namespace fs = std::filesystem;

namespace {

// Applies the patch at `patchPath` to the old file `old` with the launcher's own code, held to
// `entry` as the launcher holds it, so that a patch passes here exactly when a launcher would
// install its result. The result is made in `folder` at the size the index states, which the
// patch itself was already held to, and removed again.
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
  const std::string newPath = (folder / "new").string();
  const update::PatchedFile made =
      update::ApplyPatchFor(oldPath, patchPath, newPath, {entry.size, entry.md5, entry.sha256}, 0);
  if (made.Ok()) {
    platform::RemoveFile(newPath);
    return true;
  }
  // The launcher's reasons speak of "the patch"; the frame's own faults are named in the
  // publisher's terms, anything else as the launcher gives it.
  cause = PatchFrameFault(patchPath, entry.size);
  if (cause.empty()) cause = patchPath + ": applied to " + oldPath + ": " + made.reason;
  return false;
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
