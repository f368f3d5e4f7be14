// One manifest entry checked as the launcher would install it: downloaded, unpacked when its
// address says so, and digested; with the release index, held to its size and SHA-256 too, and
// each patch the index offers for it checked. Every bad one is a line on standard output:
// "mismatch" or "failed", the local path, the address and the cause.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "Progress.h"
#include "manifest/FileListEntry.h"
#include "manifest/ReleaseIndex.h"
#include "verify/Downloads.h"
#include "verify/PatchCheck.h"

namespace release_tool::verify {

struct Tally {
  std::size_t bad = 0;
  std::size_t checked = 0;  // files
  std::size_t patches = 0;
};

// Prints one bad file's line and counts it.
void ReportBad(Tally& tally, const char* what, const std::string& name, const std::string& url,
               const std::string& cause);

// `index` may be null (no usable index), `oldFiles` too (no --deep). An entry the launcher
// skips is skipped here.
void CheckEntry(SiteConnection& site, const update::FileListEntry& entry,
                const update::ReleaseIndex* index, const OldFiles* oldFiles,
                const std::filesystem::path& scratch, Progress& progress, Tally& tally);

}  // namespace release_tool::verify
