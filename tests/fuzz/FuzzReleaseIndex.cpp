// The release index as a launcher reads it after its manifest named it. The format has one
// spelling for every index, so an index that reads must be written back byte for byte, with
// every value in the range the format gives. A path's escapes stand only for bytes that are no
// part of a path's syntax, so no escape can hide a separator or a two-dot component from the
// rules that keep the entries inside the program folder. The input is also taken as a path's
// bytes and as an escaped path on its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "manifest/EntryRules.h"
#include "manifest/ManifestSignature.h"
#include "manifest/ReleaseIndex.h"

namespace {

bool IsPathSyntax(char c) { return c == '/' || c == '\\' || c == '.' || c == ':'; }

// `text` decodes to `bytes`: checks that every byte of path syntax in `bytes` stands bare in
// `text`, and that the two-dot rule sees both alike.
void CheckEscapes(std::string_view text, std::string_view bytes) {
  std::size_t at = 0;
  for (const char c : bytes) {
    if (at >= text.size()) std::abort();
    if (text[at] == '%') {
      if (IsPathSyntax(c)) std::abort();
      at += 3;
    } else {
      if (text[at] != c) std::abort();
      ++at;
    }
  }
  if (at != text.size()) std::abort();
  if (update::HasTwoDotComponent(text) != update::HasTwoDotComponent(bytes)) {
    std::abort();
  }
}

void CheckPathForms(std::string_view input) {
  const std::string encoded = update::PercentEncodePath(input);
  for (const char c : encoded) {
    if (c < 0x21 || c > 0x7e) std::abort();
  }
  std::string decoded;
  if (!update::PercentDecodePath(encoded, decoded) || decoded != input) std::abort();
  CheckEscapes(encoded, decoded);

  if (update::PercentDecodePath(input, decoded)) {
    if (update::PercentEncodePath(decoded) != input) std::abort();
    CheckEscapes(input, decoded);
  }
}

bool IsAbsolute(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckPathForms(text);

  update::ReleaseIndex index;
  std::string reason;
  if (!update::ParseReleaseIndex(text, index, reason)) {
    if (reason.empty()) std::abort();
    return 0;
  }
  if (!reason.empty() || update::EncodeReleaseIndex(index) != text) std::abort();
  if (index.release == 0 || index.release > update::kMaxRelease) std::abort();
  for (const update::IndexEntry& entry : index.entries) {
    if (!update::IsMd5Text(entry.md5) || !update::IsSha256Text(entry.sha256) ||
        entry.patches.size() > update::kMaxPatchesPerEntry) {
      std::abort();
    }
    CheckEscapes(update::PercentEncodePath(entry.path), entry.path);
    // Lookups find the first entry of a path and digest, never a later one.
    if (index.Find(entry.path, entry.md5) == nullptr ||
        index.Find(entry.path, entry.md5)->path != entry.path) {
      std::abort();
    }
    std::set<std::string> froms;
    for (const update::IndexPatch& patch : entry.patches) {
      if (!update::IsMd5Text(patch.fromMd5) || !update::IsSha256Text(patch.sha256) ||
          patch.size == 0 || !IsAbsolute(patch.url) || !froms.insert(patch.fromMd5).second) {
        std::abort();
      }
    }
  }
  for (const update::IndexEntry& entry : index.entries) {
    const update::IndexEntry* found = index.Find(entry.path, entry.md5);
    for (const update::IndexEntry& earlier : index.entries) {
      if (&earlier == found) break;
      if (earlier.path == entry.path && earlier.md5 == entry.md5) std::abort();
    }
  }
  return 0;
}
