// The manifest path as the update pass takes it: the acceptance rule, the response walked from
// memory by the line reader, the section walk, the entry split, the decoding of the path from GBK
// and the two-dot and device rules. Any input must leave every token within its capacity and a
// two-dot path recognised, in the path as the manifest gives it and as the file system sees it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "manifest/EntryRules.h"
#include "manifest/FileListEntry.h"
#include "manifest/FileListSection.h"
#include "manifest/ManifestResponse.h"
#include "manifest/TextFileReader.h"

namespace {

bool HasDotDot(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (path.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string response(reinterpret_cast<const char*>(data), size);
  const bool accepted = update::IsAcceptedResponse(response);
  const std::size_t marker = response.find(update::kHtmlEndMarker);
  if (accepted != (marker != std::string::npos && marker >= 1)) std::abort();

  // Walked as the pass walks it, accepted or not, so the walk sees every input.
  update::TextFileReader reader;
  reader.LoadText(response);
  update::FileListSection section(reader);
  if (!section.FindBegin()) return 0;
  update::FileListEntry entry;
  for (;;) {
    const auto step = section.Next(entry);
    if (step == update::FileListSection::Step::End) break;
    if (step != update::FileListSection::Step::Entry) continue;
    if (entry.ExpectedDigest.empty() || entry.LocalPath.empty() || entry.Url.empty() ||
        entry.ExpectedDigest.size() > update::FileListEntry::kDigestCapacity ||
        entry.LocalPath.size() > update::FileListEntry::kPathCapacity ||
        entry.Url.size() > update::FileListEntry::kUrlCapacity) {
      std::abort();
    }
    if (update::HasTwoDotComponent(entry.LocalPath) != HasDotDot(entry.LocalPath)) std::abort();
    std::string name;
    if (update::LocalFileName(entry.LocalPath, name) &&
        update::HasTwoDotComponent(name) != HasDotDot(name)) {
      std::abort();
    }
    update::HasDeviceNameComponent(name);
    update::IsZipUrl(entry.Url);
  }
  return 0;
}
