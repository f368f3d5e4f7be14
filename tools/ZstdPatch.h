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
// reach back over the whole old file, at least 2^10, at most 2^31. A launcher applying the
// patch allows exactly this much.
int PatchWindowLog(std::uint64_t oldSize, std::uint64_t newSize);

enum class PatchOutcome { Made, TooLarge, Failed };

// Writes to `patchPath` the patch that turns `oldPath` into `newPath`. TooLarge (and nothing
// left at `patchPath`) as soon as it would reach `limit` bytes, or when either file is larger
// than kMaxPatchedFileSize; Failed with `error` naming the file and the cause.
PatchOutcome MakePatch(const std::string& oldPath, const std::string& newPath, std::uint64_t limit,
                       const std::string& patchPath, std::string& error);

// Applies the patch at `patchPath` to `oldPath`, writing the result to `outPath`. False with
// `error` naming the file and the cause (a patch that is no zstd frame, whose frame is cut
// short or needs a larger window than its sizes justify, or data after the frame).
bool ApplyPatch(const std::string& oldPath, const std::string& patchPath,
                const std::string& outPath, std::string& error);

}  // namespace release_tool
