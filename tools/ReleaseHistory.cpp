#include "ReleaseHistory.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "UrlPath.h"
#include "platform/FileSystem.h"
#include "update/FileListSection.h"
#include "update/ManifestResponse.h"
#include "update/TextFileReader.h"

namespace release_tool {

namespace fs = std::filesystem;

namespace {

constexpr char kHistorySuffix[] = ".asp";

// The number of a history file named "N.asp", or 0 when it is not named so.
unsigned long HistoryNumber(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::size_t digits = name.size() - (sizeof kHistorySuffix - 1);
  if (name.size() <= sizeof kHistorySuffix - 1 || name.substr(digits) != kHistorySuffix) return 0;
  unsigned long number = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    if (name[i] < '0' || name[i] > '9' || number > 100000000UL) return 0;
    number = number * 10 + static_cast<unsigned long>(name[i] - '0');
  }
  return number;
}

}  // namespace

std::vector<fs::path> PublishedManifests(const SiteLayout& site) {
  std::vector<std::pair<unsigned long, fs::path>> numbered;
  std::error_code ec;
  for (fs::directory_iterator it(site.History(), ec), end; !ec && it != end; it.increment(ec)) {
    const unsigned long number = HistoryNumber(it->path());
    if (number != 0 && it->is_regular_file(ec)) numbered.emplace_back(number, it->path());
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<fs::path> paths;
  for (auto& [number, path] : numbered) paths.push_back(std::move(path));
  return paths;
}

fs::path NextHistoryPath(const SiteLayout& site) {
  const auto kept = PublishedManifests(site);
  const unsigned long next = kept.empty() ? 1 : HistoryNumber(kept.back()) + 1;
  char name[32];
  std::snprintf(name, sizeof name, "%06lu%s", next, kHistorySuffix);
  return site.History() / name;
}

bool ReadManifestEntries(const fs::path& manifest, std::vector<update::FileListEntry>& entries,
                         std::string& error, bool missingIsEmpty) {
  std::string text;
  if (platform::ReadWholeFile(manifest.string(), text) != platform::ReadResult::Ok) {
    std::error_code ec;
    if (missingIsEmpty && !fs::exists(fs::symlink_status(manifest, ec))) return true;
    error = manifest.string() + ": cannot read it";
    return false;
  }
  if (!update::IsAcceptedResponse(text)) {
    error = manifest.string() + ": not a manifest the launcher would accept";
    return false;
  }
  update::TextFileReader reader;
  reader.LoadText(std::move(text));
  update::FileListSection section(reader);
  if (!section.FindBegin()) return true;
  update::FileListEntry entry;
  for (auto step = section.Next(entry); step != update::FileListSection::Step::End;
       step = section.Next(entry)) {
    if (step == update::FileListSection::Step::Entry) entries.push_back(entry);
  }
  return true;
}

std::string SiteFileOfUrl(const std::string& url) {
  std::string path;
  if (!UrlPathOf(url, path)) return {};
  std::string decoded;
  if (!DecodeUrlPath(path, decoded)) return {};
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

bool AddNamedFiles(const fs::path& manifest, std::set<std::string>& paths, std::string& error) {
  std::vector<update::FileListEntry> entries;
  if (!ReadManifestEntries(manifest, entries, error, true)) return false;
  for (const auto& entry : entries) {
    const std::string file = SiteFileOfUrl(entry.Url);
    if (!file.empty()) paths.insert(file);
  }
  return true;
}

}  // namespace release_tool
