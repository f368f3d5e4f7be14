// merovel-release verify URL: fetches a served manifest and every file it lists exactly as the
// launcher does (its own HTTP client and user agent, its zip rule and unpacking) and reports
// each file whose served content does not give its listed digest: the publisher's check after
// uploading a site to a server or a CDN.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "InputFile.h"
#include "OptionParser.h"
#include "Progress.h"
#include "ReleaseHistory.h"
#include "SiteLayout.h"
#include "UrlPath.h"
#include "ZstdPatch.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/FileSystem.h"
#include "platform/HttpClient.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileSink.h"
#include "update/InstallationNames.h"
#include "update/ManifestIndexLine.h"
#include "update/ManifestResponse.h"
#include "update/PassLog.h"
#include "update/ReleaseIndex.h"
#include "zip/ExtractFirstEntry.h"
#include "zip/ZipReader.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "merovel-release verify";

// A folder of its own for the downloads, removed with everything in it at the end.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::string pattern = (fs::temp_directory_path(ec) / "merovel-verify.XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// The site's side of every transfer: the launcher's client, watched so that a failed download
// can say what the network said.
struct SiteConnection {
  net::TransferRecord record;  // outlives the client that writes it
  net::HttpTransfer transfer{net::ObserveHttpClient(platform::CreateHttpClient(), record)};
};

// The most a one-entry package of a file of `size` bytes may take: deflate's worst case on
// bytes it cannot shrink (a few bytes per block of stored data, well under 1/1024) and the
// zip records around it, names and extra fields included (under 1 MiB).
std::uint64_t PackageBound(std::uint64_t size) { return size + size / 1024 + (1u << 20); }

// Downloads `url` into `path`; with `limit`, refuses a body announced or running longer, so
// that what a site sends never takes more room than the index states for it. False with the
// cause.
bool Fetch(SiteConnection& site, const std::string& url, const std::string& path,
           std::optional<std::uint64_t> limit, digest::Sha256* strong, std::string& cause) {
  const net::TransferResult result =
      update::DownloadToFile(site.transfer, url, path, nullptr, nullptr, strong, limit);
  if (result.Ok()) return true;
  cause = "download failed: " + update::TransferFailure(site.record, path, result.reason);
  // A limit that ended it says so in the reason: then the bound it kept to is worth knowing.
  if (limit && !result.reason.empty()) {
    cause += "; the most allowed is " + std::to_string(*limit) + " bytes";
  }
  return false;
}

// `reserved`, one of the launcher's own names in its data folder, inside `folder` instead.
fs::path InScratch(const fs::path& folder, const std::string& reserved) {
  return folder / std::string(update::names::NameInDataFolder(reserved));
}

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

// The digest of what the launcher would install from `entry`'s URL, or false with the cause.
// With `listed`, the index's entry for it, no more is downloaded or unpacked than its size
// allows.
bool ServedDigest(SiteConnection& site, const update::FileListEntry& entry,
                  const update::IndexEntry* listed, const fs::path& folder, std::string& digest,
                  std::string& cause, std::string* installedPath = nullptr) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // The launcher's temporary name, so that an archive entry named like it is refused alike.
  const std::string download =
      InScratch(folder, update::names::TemporaryName(update::names::kDownloadStem, 0)).string();
  const bool package = update::IsZipUrl(entry.Url);
  std::optional<std::uint64_t> limit;
  if (listed != nullptr) limit = package ? PackageBound(listed->size) : listed->size;
  if (!Fetch(site, entry.Url, download, limit, nullptr, cause)) return false;
  std::string installed = download;
  if (package) {
    // A package may record any size up to 4 GiB for its entry, whatever it holds: judged
    // before a byte is unpacked.
    const std::optional<std::uint64_t> recorded = RecordedSize(download);
    if (listed != nullptr && recorded && *recorded != listed->size) {
      cause = download + ": its first entry unpacks to " + std::to_string(*recorded) +
              " bytes, the index lists " + std::to_string(listed->size);
      return false;
    }
    // Unpacked under a name of our own, as the launcher unpacks it.
    const zip::Extraction unpacked = zip::ExtractFirstEntryAs(
        download,
        InScratch(folder, update::names::TemporaryName(update::names::kUnpackedStem, 0)).string());
    if (!unpacked.path) {
      cause = "not unpacked: " + unpacked.reason;
      return false;
    }
    // A file unpacked part-way is judged by its digest, as the launcher does.
    installed = *unpacked.path;
  }
  digest::Md5Digest md5;
  if (md5.FileMd5Hex(installed, digest) != 0) {
    cause = installed + ": cannot read it";
    return false;
  }
  if (installedPath != nullptr) *installedPath = installed;
  return true;
}

// The size and SHA-256 of a file, or false with the cause.
bool SizeAndSha256(const std::string& path, std::uint64_t& size, std::string& sha,
                   std::string& cause) {
  std::error_code ec;
  size = fs::file_size(path, ec);
  if (ec) {
    cause = path + ": " + ec.message();
    return false;
  }
  std::string why;
  if (!digest::FileSha256Hex(path, sha, &why)) {
    cause = path + ": " + why;
    return false;
  }
  return true;
}

// Fetches the release index `reference` names and checks it against the manifest's entries:
// its size, its SHA-256, its form, and one entry per manifest entry with the same path and
// MD5, in order. False with the cause.
bool FetchIndex(SiteConnection& site, const update::IndexReference& reference,
                const std::vector<update::FileListEntry>& entries, const fs::path& folder,
                update::ReleaseIndex& index, std::string& cause) {
  const std::string path = (folder / "index.txt").string();
  digest::Sha256 strong;
  if (!Fetch(site, reference.url, path, reference.size, &strong, cause)) return false;
  std::error_code ec;
  const std::uint64_t size = fs::file_size(path, ec);
  if (ec) {
    cause = path + ": " + ec.message();
    return false;
  }
  const std::string sha = strong.FinalHex();
  if (size != reference.size || sha != reference.sha256) {
    cause = "served " + std::to_string(size) + " bytes with SHA-256 " + sha + ", named " +
            std::to_string(reference.size) + " bytes with " + reference.sha256;
    return false;
  }
  std::string text, error;
  if (ReadRegularFile(path, LinkRule::Refuse, text, error) != InputStatus::Ok) {
    cause = error;
    return false;
  }
  if (!update::ParseReleaseIndex(text, index, cause)) return false;
  if (index.entries.size() != entries.size()) {
    cause = std::to_string(index.entries.size()) + " entries for the manifest's " +
            std::to_string(entries.size());
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (index.entries[i].path != entries[i].LocalPath ||
        index.entries[i].md5 != entries[i].ExpectedDigest) {
      cause = "entry " + std::to_string(i + 1) + " is not the manifest's " + entries[i].LocalPath;
      return false;
    }
  }
  return true;
}

// The old files a site's kept manifests name: (local path, MD5) to the served file on disk.
using OldFiles = std::map<std::pair<std::string, std::string>, std::pair<fs::path, bool>>;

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

// Fetches `patch` (no more of it than its listed size) and checks its size and SHA-256; with
// `oldFiles`, applies it to the old file it is offered for and checks that the result is
// `entry`. False with the cause.
bool CheckPatch(SiteConnection& site, const update::IndexEntry& entry,
                const update::IndexPatch& patch, const OldFiles* oldFiles, const fs::path& folder,
                std::string& cause) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  const std::string patchPath = (folder / "patch.zst").string();
  digest::Sha256 strong;
  if (!Fetch(site, patch.url, patchPath, patch.size, &strong, cause)) return false;
  const std::uint64_t size = fs::file_size(patchPath, ec);
  if (ec) {
    cause = patchPath + ": " + ec.message();
    return false;
  }
  const std::string sha = strong.FinalHex();
  if (size != patch.size || sha != patch.sha256) {
    cause = "served " + std::to_string(size) + " bytes with SHA-256 " + sha + ", listed " +
            std::to_string(patch.size) + " bytes with " + patch.sha256;
    return false;
  }
  if (oldFiles == nullptr) return true;
  const auto old = oldFiles->find({entry.path, patch.fromMd5});
  if (old == oldFiles->end()) {
    cause = "no kept manifest names the old file (MD5 " + patch.fromMd5 + ")";
    return false;
  }
  std::string oldPath = old->second.first.string();
  if (old->second.second) {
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
  // The result is only digested: the patch decides nothing written, and takes no disk.
  PatchedFile made;
  if (!DigestPatchedFile(oldPath, patchPath, entry.size, made, cause)) return false;
  if (made.md5 != entry.md5 || made.sha256 != entry.sha256) {
    cause = "applied to " + oldPath + " it gives " + std::to_string(entry.size) +
            " bytes with SHA-256 " + made.sha256 + " and MD5 " + made.md5 + ", not the entry's";
    return false;
  }
  return true;
}

int RunVerify(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  std::string deepSite;
  OptionParser parser(kName);
  parser.Value("--deep", &deepSite);
  if (!parser.Parse(args, &positional) || positional.size() != 1) return kUsageError;
  std::string url = positional[0];
  std::string path;
  if (!UrlPathOf(url, path)) {
    std::fprintf(stderr, "%s: %s: not an http or https URL\n", kName, url.c_str());
    return kUsageError;
  }
  // A bare site address means the manifest the launcher asks for.
  if (path.empty() && url.find('?') == std::string::npos) {
    while (url.back() == '/') url.pop_back();
    url += "/qtpd/main.asp?flag=u&Ver=201";
  }

  SiteConnection site;
  std::string manifest;
  if (!site.transfer.FetchText(url, manifest).Ok()) {
    std::fprintf(stderr, "%s: %s: the manifest could not be fetched\n", kName, url.c_str());
    return kFailed;
  }
  if (!update::IsAcceptedResponse(manifest)) {
    std::fprintf(stderr,
                 "%s: %s: a launcher would refuse this manifest (\"[HTML_END]\" "
                 "missing or with nothing before it)\n",
                 kName, url.c_str());
    return kRefusedInput;
  }
  ScratchFolder scratch;
  if (scratch.Path().empty()) {
    std::fprintf(stderr, "%s: no temporary folder can be made\n", kName);
    return kFailed;
  }
  const fs::path stored = InScratch(scratch.Path(), update::names::kStoredManifest);
  std::vector<update::FileListEntry> entries;
  std::string error;
  if (!platform::WriteFileReplace(stored.string(), manifest) ||
      ReadManifestEntries(stored, entries, error) != kDone) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, url.c_str(),
                 error.empty() ? "cannot be stored" : error.c_str());
    return kFailed;
  }

  std::size_t bad = 0, checked = 0, patches = 0;
  OldFiles oldFiles;
  if (!deepSite.empty() && !CollectOldFiles(deepSite, oldFiles, error)) {
    std::fprintf(stderr, "%s: %s\n", kName, error.c_str());
    return kFailed;
  }
  // The release index, when the manifest names one: every entry's size and SHA-256 are then
  // checked too, and every patch it offers.
  update::IndexReference reference;
  const update::OptionalLine indexLine = update::ParseIndexReference(manifest, reference);
  std::optional<update::ReleaseIndex> index;
  if (indexLine == update::OptionalLine::Ok) {
    update::ReleaseIndex fetched;
    std::string cause;
    if (FetchIndex(site, reference, entries, scratch.Path(), fetched, cause)) {
      index = std::move(fetched);
    } else {
      std::printf("failed\t(index)\t%s\t%s\n", reference.url.c_str(), cause.c_str());
      ++bad;
    }
  } else if (indexLine != update::OptionalLine::Absent) {
    std::printf("failed\t(index)\t%s\t%s\n", url.c_str(),
                update::DescribeOptionalLine(indexLine, update::kIndexTag));
    ++bad;
  }
  Progress progress("verifying", entries.size(), 0);
  for (const auto& entry : entries) {
    progress.FileDone();
    std::string name;
    if (!update::PathSkipReason(entry.LocalPath, name).empty()) continue;  // skipped there too
    ++checked;
    std::string digest, cause, installed;
    const update::IndexEntry* listed =
        index ? index->Find(entry.LocalPath, entry.ExpectedDigest) : nullptr;
    std::uint64_t size = 0;
    std::string sha;
    if (!ServedDigest(site, entry, listed, scratch.Path() / "entry", digest, cause, &installed)) {
      progress.Finish();
      std::printf("failed\t%s\t%s\t%s\n", name.c_str(), entry.Url.c_str(), cause.c_str());
      ++bad;
    } else if (digest != entry.ExpectedDigest) {
      progress.Finish();
      std::printf("mismatch\t%s\t%s\tserved %s, listed %s\n", name.c_str(), entry.Url.c_str(),
                  digest.c_str(), entry.ExpectedDigest.c_str());
      ++bad;
    } else if (listed != nullptr && (!SizeAndSha256(installed, size, sha, cause) ||
                                     size != listed->size || sha != listed->sha256)) {
      progress.Finish();
      if (cause.empty()) {
        cause = "served " + std::to_string(size) + " bytes with SHA-256 " + sha +
                ", the index lists " + std::to_string(listed->size) + " bytes with " +
                listed->sha256;
      }
      std::printf("mismatch\t%s\t%s\t%s\n", name.c_str(), entry.Url.c_str(), cause.c_str());
      ++bad;
    }
    if (listed == nullptr) continue;
    for (const update::IndexPatch& patch : listed->patches) {
      ++patches;
      if (!CheckPatch(site, *listed, patch, deepSite.empty() ? nullptr : &oldFiles,
                      scratch.Path() / "patch", cause)) {
        progress.Finish();
        std::printf("failed\t%s\t%s\tpatch: %s\n", name.c_str(), patch.url.c_str(), cause.c_str());
        ++bad;
      }
    }
  }
  progress.Finish();
  // The summary of a release without patches reads as it always did.
  if (patches > 0) {
    std::printf("%zu file(s) and %zu patch(es) checked%s, %zu bad\n", checked, patches,
                deepSite.empty() ? "" : " (patches applied)", bad);
  } else {
    std::printf("%zu file(s) checked, %zu bad\n", checked, bad);
  }
  return bad == 0 ? kDone : kFailed;
}

const CommandRegistration kVerify({
    "verify",
    "URL [--deep SITE]",
    "fetch the manifest at URL and every file it lists as the launcher does; report each file\n"
    "      whose served content does not give its listed digest",
    "URL is the manifest's address, or a site's address alone for its /qtpd/main.asp. Each\n"
    "bad file is one line on standard output: 'mismatch' or 'failed', its local path, its\n"
    "address and the cause. Exit status 1 when any file is bad.\n"
    "When the manifest names a release index, the index must have the named size and\n"
    "SHA-256 and list the manifest's entries; each file must have the size and SHA-256 it\n"
    "lists, and each patch it offers must be served with its listed size and SHA-256.\n"
    "No download takes more than those sizes allow: the index and each patch their stated\n"
    "size, each file its listed size (a package that size plus 1/1024 and 1 MiB, and its\n"
    "entry must record the listed size before it is unpacked); a body announced or running\n"
    "longer fails at once. Without a usable index, a download is bounded only as the\n"
    "launcher bounds one of unknown size (64 MiB of the disk stay free). Downloads go to one\n"
    "folder below TMPDIR, each removed before the next, and the folder at the end.\n"
    "  --deep SITE  also apply each patch to its old file, found through the manifests the\n"
    "               published site folder SITE keeps, and check the result's size, SHA-256\n"
    "               and MD5; the patch's frame header must state the listed size before the\n"
    "               rest is read, which is then decoded a piece at a time and never written,\n"
    "               so memory holds the old file and a window no larger than the new one\n",
    RunVerify,
});

}  // namespace
}  // namespace release_tool
