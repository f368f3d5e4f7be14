/*
 * Downloads the index and accepts it only after checks that run in a fixed order: size and
 * SHA-256, then the parse, then a pairwise comparison with the manifest's entries. The first
 * failure ends the work with its cause, so text whose digest differs is not parsed. The comparison
 * runs on the parsed `index`, so on false its contents must not be used.
 */
#include "verify/IndexCheck.h"

#include "InputFile.h"

namespace release_tool::verify {

namespace {

bool ListsTheEntries(const update::ReleaseIndex& index,
                     const std::vector<update::FileListEntry>& entries, std::string& cause) {
  // Equal counts are settled first, since the loop uses one i for both lists.
  if (index.entries.size() != entries.size()) {
    cause = std::to_string(index.entries.size()) + " entries for the manifest's " +
            std::to_string(entries.size());
    return false;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (index.entries[i].path != entries[i].LocalPath ||
        index.entries[i].md5 != entries[i].ExpectedDigest) {
      // Positions are reported from 1: a difference at i = 0 is entry 1.
      cause = "entry " + std::to_string(i + 1) + " is not the manifest's " + entries[i].LocalPath;
      return false;
    }
  }
  return true;
}

}  // namespace

bool FetchIndex(SiteConnection& site, const update::IndexReference& reference,
                const std::vector<update::FileListEntry>& entries,
                const std::filesystem::path& folder, update::ReleaseIndex& index,
                std::string& cause) {
  const std::string path = (folder / "index.txt").string();
  digest::Sha256 strong;
  if (!Fetch(site, reference.url, path, reference.size, &strong, cause) ||
      !HasSizeAndSha256(path, strong, reference.size, reference.sha256, "named", cause)) {
    return false;
  }
  std::string text, error;
  if (ReadRegularFile(path, LinkRule::Refuse, text, error) != InputStatus::Ok) {
    cause = error;
    return false;
  }
  return update::ParseReleaseIndex(text, index, cause) && ListsTheEntries(index, entries, cause);
}

}  // namespace release_tool::verify
