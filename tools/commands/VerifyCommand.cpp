// merovel-release verify URL: fetches a served manifest and every file it lists exactly as the
// launcher does (its own HTTP client and user agent, its zip rule and unpacking) and reports
// each file whose served content does not give its listed digest: the publisher's check after
// uploading a site to a server or a CDN.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "OptionParser.h"
#include "Progress.h"
#include "ReleaseHistory.h"
#include "UrlPath.h"
#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/ManifestResponse.h"
#include "zip/ExtractFirstEntry.h"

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

// The digest of what the launcher would install from `entry`'s URL, or false with the cause.
bool ServedDigest(net::HttpTransfer& transfer, const update::FileListEntry& entry,
                  const fs::path& folder, std::string& digest, std::string& cause) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder, ec);
  // The launcher's temporary name, so that an archive entry named like it is refused alike.
  const std::string download = (folder / "data_tmp.dat").string();
  if (transfer.DownloadToFile(entry.Url, download, nullptr) != net::TransferOk) {
    cause = "download failed";
    return false;
  }
  std::string installed = download;
  if (update::IsZipUrl(entry.Url)) {
    // Unpacked under a name of our own, as the launcher unpacks it.
    std::string failure;
    const std::optional<std::string> unpacked =
        zip::ExtractFirstEntryAs(download, (folder / "data_unz.dat").string(), nullptr, &failure);
    if (!unpacked) {
      cause = "not unpacked: " + failure;
      return false;
    }
    // A file unpacked part-way is judged by its digest, as the launcher does.
    installed = *unpacked;
  }
  digest::Md5Digest md5;
  if (md5.FileMd5Hex(installed, digest) != 0) {
    cause = installed + ": cannot read it";
    return false;
  }
  return true;
}

int RunVerify(const std::vector<std::string>& args) {
  std::vector<std::string> positional;
  OptionParser parser(kName);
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

  net::HttpTransfer transfer;
  std::string manifest;
  if (transfer.FetchText(url, manifest) != net::TransferOk) {
    std::fprintf(stderr, "%s: %s: the manifest could not be fetched\n", kName, url.c_str());
    return kFailed;
  }
  if (!update::IsAcceptedResponse(manifest)) {
    std::fprintf(stderr, "%s: %s: a launcher would refuse this manifest (\"[HTML_END]\" "
                 "missing or with nothing before it)\n", kName, url.c_str());
    return kRefusedInput;
  }
  ScratchFolder scratch;
  if (scratch.Path().empty()) {
    std::fprintf(stderr, "%s: no temporary folder can be made\n", kName);
    return kFailed;
  }
  const fs::path stored = scratch.Path() / "main.htm";
  std::vector<update::FileListEntry> entries;
  std::string error;
  if (!platform::WriteFileReplace(stored.string(), manifest) ||
      ReadManifestEntries(stored, entries, error) != kDone) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, url.c_str(),
                 error.empty() ? "cannot be stored" : error.c_str());
    return kFailed;
  }

  std::size_t bad = 0, checked = 0;
  Progress progress("verifying", entries.size(), 0);
  for (const auto& entry : entries) {
    progress.FileDone();
    std::string name;
    if (!update::PathSkipReason(entry.LocalPath, name).empty()) continue;  // skipped there too
    ++checked;
    std::string digest, cause;
    if (!ServedDigest(transfer, entry, scratch.Path() / "entry", digest, cause)) {
      progress.Finish();
      std::printf("failed\t%s\t%s\t%s\n", name.c_str(), entry.Url.c_str(),
                  cause.c_str());
      ++bad;
    } else if (digest != entry.ExpectedDigest) {
      progress.Finish();
      std::printf("mismatch\t%s\t%s\tserved %s, listed %s\n", name.c_str(),
                  entry.Url.c_str(), digest.c_str(), entry.ExpectedDigest.c_str());
      ++bad;
    }
  }
  progress.Finish();
  std::printf("%zu file(s) checked, %zu bad\n", checked, bad);
  return bad == 0 ? kDone : kFailed;
}

const CommandRegistration kVerify({
    "verify",
    "URL",
    "fetch the manifest at URL and every file it lists as the launcher does; report each file\n"
    "      whose served content does not give its listed digest",
    "URL is the manifest's address, or a site's address alone for its /qtpd/main.asp. Each\n"
    "bad file is one line on standard output: 'mismatch' or 'failed', its local path, its\n"
    "address and the cause. Exit status 1 when any file is bad.\n",
    RunVerify,
});

}  // namespace
}  // namespace release_tool
