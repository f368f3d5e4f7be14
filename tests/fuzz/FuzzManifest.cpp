// The manifest path as the update pass takes it: the acceptance rule, the stored copy read back
// by the line reader, the section walk, the entry split and the two-dot rule. Any input must
// leave every token within its capacity and a two-dot path recognised.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestResponse.h"
#include "update/TextFileReader.h"

namespace {

// One private file for the stored copy, made once per run.
const std::string& StoredPath() {
  static const std::string path = [] {
    char folder[] = "/tmp/merovel-fuzz-manifest-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    return std::string(folder) + "/main.htm";
  }();
  return path;
}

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

  // Stored and read back as the pass does, accepted or not, so the walk sees every input.
  std::FILE* file = std::fopen(StoredPath().c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  update::TextFileReader reader;
  if (reader.Load(StoredPath()) != 0) std::abort();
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
    update::IsZipUrl(entry.Url);
  }
  return 0;
}
