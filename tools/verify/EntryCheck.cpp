#include "verify/EntryCheck.h"

#include <cstdio>
#include <optional>

#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "manifest/EntryRules.h"
#include "manifest/InstallationNames.h"
#include "update/EntryDecision.h"
#include "zip/ExtractFirstEntry.h"
#include "zip/ZipReader.h"

namespace release_tool::verify {

namespace fs = std::filesystem;

namespace {

// The unpacked size a package records for its first entry, or nothing when the package cannot
// be read (its unpacking then says why).
std::optional<std::uint64_t> RecordedSize(const std::string& package) {
  try {
    zip::ZipReader reader(package);
    zip::ZipEntryInfo info;
    reader.GetEntryInfo(&info, nullptr, 0);
    return info.uncompressedSize;
  } catch (...) {
    return std::nullopt;
  }
}

// Unpacks the package at `download` as the launcher does, under a name of its own, into
// `installed`. With `listed`, the entry must record the listed size before a byte is unpacked,
// since a package may record any size up to 4 GiB whatever it holds. False with the cause.
bool Unpack(const std::string& download, const update::IndexEntry* listed, const fs::path& folder,
            std::string& installed, std::string& cause) {
  const std::optional<std::uint64_t> recorded = RecordedSize(download);
  if (listed != nullptr && recorded && *recorded != listed->size) {
    cause = download + ": its first entry unpacks to " + std::to_string(*recorded) +
            " bytes, the index lists " + std::to_string(listed->size);
    return false;
  }
  const zip::Extraction unpacked = zip::ExtractFirstEntryAs(
      download,
      InScratch(folder, update::names::TemporaryName(update::names::kUnpackedStem, 0)).string());
  if (!unpacked.path) {
    cause = "not unpacked: " + unpacked.reason;
    return false;
  }
  // A file unpacked part-way is judged by its digest, as the launcher does.
  installed = *unpacked.path;
  return true;
}

// The digest of what the launcher would install from `entry`'s URL, with the file it would
// install in `installed`, or false with the cause. With `listed`, the index's entry for it, no
// more is downloaded or unpacked than its size allows.
bool ServedDigest(SiteConnection& site, const update::FileListEntry& entry,
                  const update::IndexEntry* listed, const fs::path& folder, std::string& digest,
                  std::string& installed, std::string& cause) {
  EmptyFolder(folder);
  // The launcher's temporary name, so that an archive entry named like it is refused alike.
  const std::string download =
      InScratch(folder, update::names::TemporaryName(update::names::kDownloadStem, 0)).string();
  const bool package = update::IsZipUrl(entry.Url);
  std::optional<std::uint64_t> limit;
  if (listed != nullptr) limit = package ? update::PackagedSizeBound(listed->size) : listed->size;
  if (!Fetch(site, entry.Url, download, limit, nullptr, cause)) return false;
  installed = download;
  if (package && !Unpack(download, listed, folder, installed, cause)) return false;
  digest::Md5Digest md5;
  if (md5.FileMd5Hex(installed, digest) != 0) {
    cause = installed + ": cannot read it";
    return false;
  }
  return true;
}

// Empty when the installed file has the size and SHA-256 `listed` gives, else why not.
std::string ListedMismatch(const std::string& installed, const update::IndexEntry& listed) {
  std::error_code ec;
  const std::uint64_t size = fs::file_size(installed, ec);
  if (ec) return installed + ": " + ec.message();
  std::string sha, why;
  if (!digest::FileSha256Hex(installed, sha, &why)) return installed + ": " + why;
  if (size == listed.size && sha == listed.sha256) return {};
  return "served " + std::to_string(size) + " bytes with SHA-256 " + sha + ", the index lists " +
         std::to_string(listed.size) + " bytes with " + listed.sha256;
}

}  // namespace

void ReportBad(Tally& tally, const char* what, const std::string& name, const std::string& url,
               const std::string& cause) {
  std::printf("%s\t%s\t%s\t%s\n", what, name.c_str(), url.c_str(), cause.c_str());
  ++tally.bad;
}

void CheckEntry(SiteConnection& site, const update::FileListEntry& entry,
                const update::ReleaseIndex* index, const OldFiles* oldFiles,
                const fs::path& scratch, Progress& progress, Tally& tally) {
  std::string name;
  if (!update::PathSkipReason(entry.LocalPath, name).empty()) return;  // skipped there too
  ++tally.checked;
  const update::IndexEntry* listed =
      index != nullptr ? index->Find(entry.LocalPath, entry.ExpectedDigest) : nullptr;
  // The progress line goes first, so that the report's line stands alone.
  const auto bad = [&](const char* what, const std::string& url, const std::string& cause) {
    progress.Finish();
    ReportBad(tally, what, name, url, cause);
  };
  std::string digest, installed, cause;
  if (!ServedDigest(site, entry, listed, scratch / "entry", digest, installed, cause)) {
    bad("failed", entry.Url, cause);
  } else if (digest != entry.ExpectedDigest) {
    bad("mismatch", entry.Url, "served " + digest + ", listed " + entry.ExpectedDigest);
  } else if (listed != nullptr) {
    if (const std::string mismatch = ListedMismatch(installed, *listed); !mismatch.empty()) {
      bad("mismatch", entry.Url, mismatch);
    }
  }
  if (listed == nullptr) return;
  for (const update::IndexPatch& patch : listed->patches) {
    ++tally.patches;
    if (!CheckPatch(site, *listed, patch, oldFiles, scratch / "patch", cause)) {
      bad("failed", patch.url, "patch: " + cause);
    }
  }
}

}  // namespace release_tool::verify
