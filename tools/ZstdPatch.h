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

// The digest texts of the file a patch makes.
struct PatchedFile {
  std::string md5, sha256;
};

// Decodes the patch at `patchPath` against `oldPath` and digests the file it makes, which must
// be exactly `size` bytes, without writing that file anywhere. The frame's header is judged
// before anything else of the patch is read: one zstd frame that states `size` as its content
// size, for a file no larger than kMaxPatchedFileSize. The rest is then read and decoded a
// piece at a time, within the window PatchWindowLog gives for the two sizes, so memory holds
// the old file (a prefix lies in memory whole), the decoder's window (never larger than the
// file made) and a few buffers, never the patch. False with `error` naming the file and the
// cause (no zstd frame, another content size, a frame cut short, that needs a larger window
// or does not apply to the old file, data after the frame).
bool DigestPatchedFile(const std::string& oldPath, const std::string& patchPath, std::uint64_t size,
                       PatchedFile& made, std::string& error);

}  // namespace release_tool
