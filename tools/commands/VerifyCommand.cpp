// merovel-release verify URL: fetches a served manifest and every file it lists exactly as the
// launcher does (its own HTTP client and user agent, its zip rule and unpacking) and reports
// each file whose served content does not give its listed digest: the publisher's check after
// uploading a site to a server or a CDN.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "CommandTable.h"
#include "OptionParser.h"
#include "Outcome.h"
#include "Progress.h"
#include "ReleaseHistory.h"
#include "UrlPath.h"
#include "manifest/InstallationNames.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestResponse.h"
#include "platform/FileSystem.h"
#include "verify/Downloads.h"
#include "verify/EntryCheck.h"
#include "verify/IndexCheck.h"
#include "verify/PatchCheck.h"

namespace release_tool::verify {
namespace {

namespace fs = std::filesystem;

struct VerifyOptions {
  std::string url;       // the manifest's address
  std::string deepSite;  // --deep: the published site folder, or empty
};

Outcome ParseOptions(const std::vector<std::string>& args, VerifyOptions& options) {
  std::vector<std::string> positional;
  OptionParser parser;
  parser.Value("--deep", &options.deepSite);
  if (Outcome parsed = parser.Parse(args, &positional); !parsed.Ok()) return parsed;
  if (positional.size() != 1) return {kUsageError, {}};
  options.url = positional[0];
  std::string path;
  if (!UrlPathOf(options.url, path)) {
    return Fail(kUsageError, options.url + ": not an http or https URL");
  }
  // A bare site address means the manifest the launcher asks for.
  if (path.empty() && options.url.find('?') == std::string::npos) {
    while (options.url.back() == '/') options.url.pop_back();
    options.url += "/qtpd/main.asp?flag=u&Ver=201";
  }
  return Done();
}

// Fetches the manifest and reads its entries as the launcher does, from the file it stores.
Outcome FetchManifest(SiteConnection& site, const std::string& url, const fs::path& scratch,
                      std::string& manifest, std::vector<update::FileListEntry>& entries) {
  if (!site.transfer.FetchText(url, manifest).Ok()) {
    return Fail(kFailed, url + ": the manifest could not be fetched");
  }
  if (!update::IsAcceptedResponse(manifest)) {
    return Fail(kRefusedInput, url +
                                   ": a launcher would refuse this manifest (\"[HTML_END]\" "
                                   "missing or with nothing before it)");
  }
  if (scratch.empty()) return Fail(kFailed, "no temporary folder can be made");
  const fs::path stored = InScratch(scratch, update::names::kStoredManifest);
  std::string error;
  if (!platform::WriteFileReplace(stored.string(), manifest) ||
      ReadManifestEntries(stored, entries, error) != kDone) {
    return Fail(kFailed, url + ": " + (error.empty() ? "cannot be stored" : error));
  }
  return Done();
}

// The release index, when the manifest names one: every entry's size and SHA-256 are then
// checked too, and every patch it offers. One that cannot be used is a bad file of its own.
std::optional<update::ReleaseIndex> ReadIndex(SiteConnection& site, const std::string& url,
                                              const std::string& manifest,
                                              const std::vector<update::FileListEntry>& entries,
                                              const fs::path& scratch, Tally& tally) {
  update::IndexReference reference;
  const update::OptionalLine line = update::ParseIndexReference(manifest, reference);
  if (line == update::OptionalLine::Absent) return std::nullopt;
  if (line != update::OptionalLine::Ok) {
    ReportBad(tally, "failed", "(index)", url,
              update::DescribeOptionalLine(line, update::kIndexTag));
    return std::nullopt;
  }
  update::ReleaseIndex index;
  std::string cause;
  if (!FetchIndex(site, reference, entries, scratch, index, cause)) {
    ReportBad(tally, "failed", "(index)", reference.url, cause);
    return std::nullopt;
  }
  return index;
}

Outcome RunVerify(const std::vector<std::string>& args) {
  VerifyOptions options;
  if (Outcome parsed = ParseOptions(args, options); !parsed.Ok()) return parsed;
  SiteConnection site;
  ScratchFolder scratch;
  std::string manifest;
  std::vector<update::FileListEntry> entries;
  if (Outcome fetched = FetchManifest(site, options.url, scratch.Path(), manifest, entries);
      !fetched.Ok()) {
    return fetched;
  }
  OldFiles oldFiles;
  std::string error;
  if (!options.deepSite.empty() && !CollectOldFiles(options.deepSite, oldFiles, error)) {
    return Fail(kFailed, error);
  }
  Tally tally;
  const std::optional<update::ReleaseIndex> index =
      ReadIndex(site, options.url, manifest, entries, scratch.Path(), tally);
  const bool deep = !options.deepSite.empty();
  {
    Progress progress("verifying", entries.size(), 0);
    for (const auto& entry : entries) {
      progress.FileDone();
      CheckEntry(site, entry, index ? &*index : nullptr, deep ? &oldFiles : nullptr, scratch.Path(),
                 progress, tally);
    }
  }
  // The summary of a release without patches reads as it always did.
  if (tally.patches > 0) {
    std::printf("%zu file(s) and %zu patch(es) checked%s, %zu bad\n", tally.checked, tally.patches,
                deep ? " (patches applied)" : "", tally.bad);
  } else {
    std::printf("%zu file(s) checked, %zu bad\n", tally.checked, tally.bad);
  }
  return {tally.bad == 0 ? kDone : kFailed, {}};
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
    "size, each file its listed size (a package that size plus 1/256 and 256 KiB, and its\n"
    "entry must record the listed size before it is unpacked); a body announced or running\n"
    "longer fails at once. Without a usable index, a download is bounded only as the\n"
    "launcher bounds one of unknown size (64 MiB of the disk stay free). Downloads go to one\n"
    "folder below TMPDIR, each removed before the next, and the folder at the end.\n"
    "  --deep SITE  also apply each patch to its old file, found through the manifests the\n"
    "               published site folder SITE keeps, and check the result's size, SHA-256\n"
    "               and MD5 as the launcher does, with its code: the frame header must\n"
    "               state the listed size before anything is decoded, and the result is\n"
    "               made below TMPDIR at that size and removed again\n",
    RunVerify,
});

}  // namespace
}  // namespace release_tool::verify
