/*
 * Builds a new file from an old one and a zstd patch through memory mappings, and returns either
 * its MD5 and SHA-256 texts or a reason for refusing. The frame and the free space are checked
 * before the output is created. Decoding, the length check, the digests and the close follow in
 * that order, and the result is ok only once the close has succeeded. Without MEROVEL_HAVE_ZSTD
 * every patch is refused.
 */
#include "update/PatchApply.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "platform/MappedFile.h"
#include "platform/WriteRoom.h"

#ifdef MEROVEL_HAVE_ZSTD
#include <zstd.h>
#endif

namespace update {

namespace {

// ok keeps its default of false, so the reason alone marks the failure.
AppliedPatch Refused(std::string reason) {
  AppliedPatch applied;
  applied.reason = std::move(reason);
  return applied;
}

}  // namespace

#ifdef MEROVEL_HAVE_ZSTD

namespace {

// The digest texts of `size` bytes at `data`, fed in pieces the MD5 interface takes.
void DigestsOf(const unsigned char* data, std::uint64_t size, AppliedPatch& applied) {
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  digest::Sha256 sha256;
  // The MD5 length is 32 bits wide, so size never goes in whole: 2.5 MiB is fed as 1, 1 and 0.5
  // MiB.
  constexpr std::uint64_t kPiece = 1 << 20;
  for (std::uint64_t done = 0; done < size;) {
    const auto piece = static_cast<std::size_t>(std::min(kPiece, size - done));
    md5.Update(context, data + done, static_cast<std::uint32_t>(piece));
    sha256.Update(data + done, piece);
    done += piece;
  }
  md5.FinalHex(context, applied.md5);
  applied.sha256 = sha256.FinalHex();
}

}  // namespace

bool PatchesSupported() { return true; }

AppliedPatch ApplyPatch(const std::string& oldFile, const std::string& patchFile,
                        const std::string& newFile, std::uint64_t size,
                        std::uint64_t freeSpaceReserve) {
  std::string reason;
  platform::MappedFile patch;
  if (!patch.OpenRead(patchFile, reason)) return Refused("the patch " + reason);
  // Only one frame, and one that says what it makes: the output is sized from it.
  const unsigned long long made = ZSTD_getFrameContentSize(patch.data(), patch.size());
  // Both constants are huge unsigned values, so they are caught before `made` is treated as a
  // size.
  if (made == ZSTD_CONTENTSIZE_ERROR || made == ZSTD_CONTENTSIZE_UNKNOWN) {
    return Refused("the patch is no zstd frame with its content size");
  }
  if (made != size) {
    return Refused("the patch makes " + std::to_string(made) + " bytes, not " +
                   std::to_string(size));
  }
  // Bytes after the first frame make its length differ from the file's, and so does an error code,
  // which is a huge size_t.
  if (ZSTD_findFrameCompressedSize(patch.data(), patch.size()) != patch.size()) {
    return Refused("the patch is not one zstd frame");
  }
  platform::MappedFile old;
  if (!old.OpenRead(oldFile, reason)) return Refused("the old file " + reason);

  {
    platform::WriteRoom room(newFile, size, freeSpaceReserve, 0);
    if (room.Before(0) != platform::WriteRoom::Verdict::Fits) {
      return Refused("the patched file does not fit the free space");
    }
  }
  platform::MappedFile out;
  if (!out.Create(newFile, size, reason)) return Refused(reason);

  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder(ZSTD_createDCtx(),
                                                                     &ZSTD_freeDCtx);
  if (!decoder) return Refused("no memory for the patch decoder");
  // The old file is referred to where it lies, never copied.
  std::size_t step = ZSTD_DCtx_refPrefix(decoder.get(), old.data(), old.size());
  if (!ZSTD_isError(step)) {
    // The prefix serves only the next frame, and `old` must stay mapped until this call returns. A
    // failed refPrefix skips the call, so its error reaches the check below.
    step = ZSTD_decompressDCtx(decoder.get(), out.writableData(), out.size(), patch.data(),
                               patch.size());
  }
  if (ZSTD_isError(step)) {
    return Refused(std::string("the patch does not apply: ") + ZSTD_getErrorName(step));
  }
  if (step != size) {
    return Refused("the patch made " + std::to_string(step) + " bytes, not " +
                   std::to_string(size));
  }
  AppliedPatch applied;
  // Taken before Close, while the mapping can still be read.
  DigestsOf(out.data(), out.size(), applied);
  if (!out.Close(reason)) return Refused(reason);
  applied.ok = true;
  return applied;
}

#else

bool PatchesSupported() { return false; }

AppliedPatch ApplyPatch(const std::string&, const std::string&, const std::string&, std::uint64_t,
                        std::uint64_t) {
  return Refused("this launcher is built without a patch decoder");
}

#endif

}  // namespace update
