// Binary patches between two versions of a release file: one zstd frame compressed with the
// old file as its prefix (what `zstd --patch-from=OLD` makes and applies), the content size in
// its header, long-distance matching on, the window as large as the larger file needs.
#pragma once

#include <cstdint>
#include <string>

namespace release_tool {

// Neither the old nor the new file of a patch may be larger: the window cannot reach further.
inline constexpr std::uint64_t kMaxPatchedFileSize = std::uint64_t{2} << 30;

// The window a patch between files of these sizes is made with, as a power of two: enough to
// reach back over the whole old file, at least 2^10, at most 2^31. Nothing that applies a patch
// holds it to this: it decodes in one call into a result mapped at its stated size, where the
// window a frame claims costs nothing.
int PatchWindowLog(std::uint64_t oldSize, std::uint64_t newSize);

enum class PatchOutcome { Made, TooLarge, Failed };

// Writes to `patchPath` the patch that turns `oldPath` into `newPath`. TooLarge (and nothing
// left at `patchPath`) as soon as it would reach `limit` bytes, or when either file is larger
// than kMaxPatchedFileSize; Failed with `error` naming the file and the cause.
PatchOutcome MakePatch(const std::string& oldPath, const std::string& newPath, std::uint64_t limit,
                       const std::string& patchPath, std::string& error);

// Why the patch at `patchPath` is not one zstd frame for a file of `size` bytes, or empty when
// its form is right: no frame header, no or another content size, a frame cut short or data
// after it. Only the header and the block headers are read. Whether a patch applies is the
// launcher's to decide (update::ApplyPatchFor); this names a refusal the way the publisher
// reads it.
std::string PatchFrameFault(const std::string& patchPath, std::uint64_t size);

}  // namespace release_tool
