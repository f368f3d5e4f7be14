#include "update/LaterEntries.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "manifest/TargetKey.h"
#include "platform/CodePage.h"
#include "update/EntryDecision.h"

namespace update {

namespace {

// The file `entry` names, as SameFileKey gives it; empty when the path rules skip it.
std::string KeyOf(const FileListEntry& entry, std::string& fileName) {
  if (!PathSkipReason(entry.LocalPath, fileName).empty()) return {};
  return SameFileKey(fileName);
}

// Calls `each(ordinal, entry)` for every entry of `section` from where it stands, then puts
// the section back there.
template <typename Each>
void ForEachEntry(FileListSection& section, Each each) {
  const FileListSection::Mark start = section.Here();
  FileListEntry entry;
  std::size_t ordinal = 0;
  for (FileListSection::Step step; (step = section.Next(entry)) != FileListSection::Step::End;) {
    if (step == FileListSection::Step::Entry) each(ordinal++, entry);
  }
  section.Return(start);
}

}  // namespace

LaterEntries::LaterEntries(FileListSection& section) {
  // A hash of each entry's key, taken of the manifest's path as it stands: the path rules and
  // the conversion of its name are left for the few entries whose hash another one shares.
  std::vector<std::uint64_t> hashes;
  ForEachEntry(section, [&](std::size_t, const FileListEntry& entry) {
    hashes.push_back(
        std::hash<std::string>{}(SameFileKey(entry.LocalPath, platform::CodePage::Gbk)));
  });
  overridden_.assign(hashes.size(), false);

  std::vector<std::uint32_t> order(hashes.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
  });
  std::unordered_set<std::uint32_t> shared;
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (hashes[order[i]] == hashes[order[i + 1]]) {
      shared.insert(order[i]);
      shared.insert(order[i + 1]);
    }
  }
  hashes = {};
  order = {};
  if (shared.empty()) return;

  // Their keys exactly, of the names the pass would use; a path the rules skip names no file.
  std::unordered_map<std::uint32_t, std::string> keys;
  std::string fileName;
  ForEachEntry(section, [&](std::size_t ordinal, const FileListEntry& entry) {
    const auto at = static_cast<std::uint32_t>(ordinal);
    if (shared.count(at) != 0) keys.emplace(at, KeyOf(entry, fileName));
  });
  // From the last entry back: an entry whose key a later one had is overridden.
  std::vector<std::uint32_t> candidates(shared.begin(), shared.end());
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  std::unordered_set<std::string> seen;
  for (const std::uint32_t ordinal : candidates) {
    const std::string& key = keys[ordinal];
    if (!key.empty() && !seen.insert(key).second) overridden_[ordinal] = true;
  }
}

}  // namespace update
