/*
 * Encodes the planned files into one text, writes it to a temporary and places it under "index/"
 * by its SHA-256. The text copies each plan's digests, size and patches, so those must be final
 * before the call. `reference` then carries what ComposeManifest needs for the index's line.
 */
#include "publish/ReleaseIndexFile.h"

#include "digest/Sha256.h"
#include "manifest/ReleaseIndex.h"
#include "platform/FileSystem.h"

namespace release_tool::publish {

Outcome ServeReleaseIndex(const std::vector<PlannedFile>& planned, std::uint64_t release,
                          ServedFiles& served, update::IndexReference& reference) {
  update::ReleaseIndex index;
  index.release = release;
  for (const auto& plan : planned) {
    index.entries.push_back({plan.digest, plan.size, plan.sha256, plan.manifestPath, plan.patches});
  }
  const std::string text = update::EncodeReleaseIndex(index);
  digest::Sha256 sha;
  if (!sha.Ready().Ok()) return Fail(kFailed, "the release index: " + sha.Ready().reason);
  sha.Update(text.data(), text.size());
  // `reference` is filled before the size check and the write, so it counts only when the result
  // is Done.
  reference.sha256 = sha.FinalHex();
  reference.size = text.size();
  const std::string relative = "index/" + reference.sha256 + ".txt";
  reference.url = served.Url(relative);
  if (text.size() > update::kMaxReleaseIndexSize) {
    return Fail(kFailed, "the release index would be larger than 16 MiB; the site is as it was");
  }
  const std::filesystem::path partial = served.Site().Partial() / "index.txt";
  std::string error;
  // A failed write skips Place and leaves `error` empty, which is how the message below tells the
  // two failures apart.
  if (!platform::WriteFileReplace(partial.string(), text) ||
      !served.Place(partial, relative, error)) {
    return Fail(kFailed, (error.empty() ? partial.string() + ": cannot be written" : error) +
                             "; the site is as it was");
  }
  return Done();
}

}  // namespace release_tool::publish
