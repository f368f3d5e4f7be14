/*
 * The site's past manifests are numbered files in its history folder, and this code lists them,
 * names the next one, and works out which site files a manifest refers to. ReadSiteManifest is the
 * common way in: it refuses links and can treat a missing manifest as empty. AddNamedFiles and
 * AddIndexFiles add to a caller's set of paths relative to the site, the first from the manifest's
 * own entries, the second from the release index it names and the patches in that index.
 * NextHistoryPath depends on the ascending order PublishedManifests returns.
 */
#include "ReleaseHistory.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "CommandTable.h"
#include "InputFile.h"
#include "UrlPath.h"
#include "digest/Sha256.h"
#include "manifest/FileListSection.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestResponse.h"
#include "manifest/ReleaseIndex.h"
#include "manifest/TextFileReader.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

// The sizeof below counts the terminating zero too, hence the "- 1": the suffix is 4 characters
// long.
constexpr char kHistorySuffix[] = ".asp";

// The number of a history file named "N.asp", or 0 when it is not named so.
unsigned long HistoryNumber(const fs::path& path) {
  const std::string name = path.filename().string();
  // For a name shorter than the suffix this subtraction wraps; the size test in the next line
  // comes first and returns before `digits` is used.
  const std::size_t digits = name.size() - (sizeof kHistorySuffix - 1);
  if (name.size() <= sizeof kHistorySuffix - 1 || name.substr(digits) != kHistorySuffix) return 0;
  unsigned long number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    // The bound is tested before multiplying, so the number stays at or below 1000000009 and fits
    // even a 32-bit long. "000012.asp" gives 12; "0.asp" gives 0 and so is passed over like a
    // foreign name.
    if (name[i] < '0' || name[i] > '9' || number > 100000000UL) return 0;
    number = number * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return number;
}

}  // namespace

int PublishedManifests(const SiteLayout& site, std::vector<fs::path>& paths, std::string& error) {
  std::vector<std::pair<unsigned long, fs::path>> numbered;
  std::error_code ec;
  fs::directory_iterator it(site.History(), ec), end;
  // A site that has no history folder yet simply has no kept manifests.
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  for (; !ec && it != end; it.increment(ec)) {
    const unsigned long number = HistoryNumber(it->path());
    // Other names are skipped before the type check, so a subfolder or link with a foreign name
    // does not stop the listing.
    if (number == 0) continue;
    // Read, and removed by prune, only as what it is: a link there is never followed.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) {
      error = it->path().string() + ": not a regular file, where the site keeps a manifest";
      return kRefusedInput;
    }
    numbered.emplace_back(number, it->path());
  }
  if (ec) {
    error = site.History().string() + ": " + ec.message();
    return kFailed;
  }
  // Sorted by number, not by name: as text, "1000000.asp" would come before "999999.asp".
  std::sort(numbered.begin(), numbered.end());
  // `paths` is touched only here, so on a failure the caller's list is as it was.
  paths.clear();
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return kDone;
}

fs::path NextHistoryPath(const SiteLayout& site, const std::vector<fs::path>& kept) {
  // One above the last kept number, so numbers missing lower down are not filled: 3 and 7 kept
  // gives "000008.asp". The padding is a minimum width; longer numbers keep all their digits.
  const unsigned long next = kept.empty() ? 1 : HistoryNumber(kept.back()) + 1;
  char name[32];
  std::snprintf(name, sizeof name, "%06lu%s", next, kHistorySuffix);
  return site.History() / name;
}

int ReadSiteManifest(const fs::path& manifest, std::string& text, std::string& error,
                     bool missingIsEmpty) {
  const InputStatus read = ReadRegularFile(manifest.string(), LinkRule::Refuse, text, error);
  // `text` is empty here because ReadRegularFile clears it first. `error` still holds the message
  // about the missing file, so callers go by the status.
  if (read == InputStatus::Missing && missingIsEmpty) return kDone;
  return ExitStatusOf(read);
}

int ReadManifestEntries(const fs::path& manifest, std::vector<update::FileListEntry>& entries,
                        std::string& error, bool missingIsEmpty) {
  std::string text;
  if (const int status = ReadSiteManifest(manifest, text, error, missingIsEmpty); status != 0) {
    return status;
  }
  std::error_code ec;
  // Empty text may mean a missing manifest or an empty file. Only the missing one counts as having
  // no entries; an empty file goes on to the acceptance test.
  if (text.empty() && missingIsEmpty && !fs::exists(fs::symlink_status(manifest, ec))) {
    return kDone;
  }
  if (!update::IsAcceptedResponse(text)) {
    error = manifest.string() + ": not a manifest the launcher would accept";
    return kFailed;
  }
  update::TextFileReader reader;
  reader.LoadText(std::move(text));
  update::FileListSection section(reader);
  // An accepted manifest without a file list adds no entries and is no failure.
  if (!section.FindBegin()) return kDone;
  update::FileListEntry entry;
  for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
       step = section.Next(entry)) {
    // Steps that yield no entry are passed over and reading goes on to the end. Entries are
    // appended; the vector is not cleared first.
    if (step == update::FileListSection::Step::Entry) entries.push_back(entry);
  }
  return kDone;
}

std::string SiteFileOfUrl(const std::string& url) {
  std::string path;
  if (!UrlPathOf(url, path)) return {};
  std::string decoded;
  if (!DecodeUrlPath(path, decoded)) return {};
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  // The leading slashes are gone because callers join the result to the site folder, and
  // std::filesystem lets an absolute right-hand path replace the left one. An empty result means
  // the address names no file.
  return decoded;
}

int AddNamedFiles(const fs::path& manifest, std::set<std::string>& paths, std::string& error) {
  std::vector<update::FileListEntry> entries;
  if (const int status = ReadManifestEntries(manifest, entries, error, true); status != 0) {
    return status;
  }
  for (const auto& entry : entries) {
    const std::string file = SiteFileOfUrl(entry.Url);
    if (!file.empty()) paths.insert(file);
  }
  return kDone;
}

int AddIndexFiles(const SiteLayout& site, const fs::path& manifest, std::set<std::string>& paths,
                  std::string& error) {
  std::string text;
  if (const int status = ReadSiteManifest(manifest, text, error, true); status != kDone) {
    return status;
  }
  update::IndexReference reference;
  const update::OptionalLine line = update::ParseIndexReference(text, reference);
  if (line == update::OptionalLine::Absent) return kDone;
  if (line != update::OptionalLine::Ok) {
    error = manifest.string() + ": " + update::DescribeOptionalLine(line, update::kIndexTag);
    return kFailed;
  }
  const std::string file = SiteFileOfUrl(reference.url);
  if (file.empty()) {
    error = manifest.string() + ": the index's address " + reference.url + " names no file";
    return kFailed;
  }
  const fs::path indexPath = site.Site() / file;
  std::string index;
  const InputStatus read = ReadRegularFile(indexPath.string(), LinkRule::Refuse, index, error);
  // A missing index is only a warning: the manifest then adds neither an index nor patches to
  // `paths`, and the message ReadRegularFile left is cleared because the call succeeds.
  if (read == InputStatus::Missing) {
    std::fprintf(stderr, "merovel-release: %s: the release index %s is missing\n", manifest.c_str(),
                 indexPath.c_str());
    error.clear();
    return kDone;
  }
  if (read != InputStatus::Ok) return kFailed;
  digest::Sha256 sha;
  if (!sha.Ready().Ok()) {
    error = indexPath.string() + ": " + sha.Ready().reason;
    return kFailed;
  }
  sha.Update(index.data(), index.size());
  // The cheap size comparison comes first. Both must match before the index is parsed, so patch
  // names are taken only from the exact index the manifest names.
  if (index.size() != reference.size || sha.FinalHex() != reference.sha256) {
    error = indexPath.string() + ": not the index " + manifest.string() +
            " names (its size or SHA-256 differs)";
    return kFailed;
  }
  update::ReleaseIndex parsed;
  std::string reason;
  if (!update::ParseReleaseIndex(index, parsed, reason)) {
    error = indexPath.string() + ": not a release index: " + reason;
    return kFailed;
  }
  // Added only after every check has passed, so a failing call leaves `paths` unchanged.
  paths.insert(file);
  for (const update::IndexEntry& entry : parsed.entries) {
    for (const update::IndexPatch& patch : entry.patches) {
      const std::string patchFile = SiteFileOfUrl(patch.url);
      if (!patchFile.empty()) paths.insert(patchFile);
    }
  }
  return kDone;
}

bool IsIndexOrPatchFile(const std::string& relative) {
  const fs::path path(relative);
  const std::string folder = path.parent_path().filename().string();
  const std::string name = path.filename().string();
  // The folder directly above the file decides the suffix; any other folder gives an empty one and
  // the answer is false. A match is 68 characters long: 64 that pass as a SHA-256, then ".txt" in
  // "index" or ".zst" in "patches".
  const std::string_view suffix = folder == "index" ? ".txt" : folder == "patches" ? ".zst" : "";
  return !suffix.empty() && name.size() == 64 + suffix.size() && name.ends_with(suffix) &&
         update::IsSha256Text(std::string_view(name).substr(0, 64));
}

}  // namespace release_tool
