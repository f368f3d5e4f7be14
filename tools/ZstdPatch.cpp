/*
 * Makes and applies binary patches with zstd, using the old file as a prefix that the new content
 * is matched against. The old file is held whole in memory in both directions. Making streams the
 * new file through fixed buffers, while applying builds the whole result in memory before it
 * touches the output path. Both directions take the window from the two file sizes through
 * PatchWindowLog, so they must keep sharing it.
 */
#include "ZstdPatch.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace release_tool {
namespace {

namespace fs = std::filesystem;

// Affects how small a patch gets and how long it takes to make; applying a frame needs no
// knowledge of its level.
constexpr int kPatchLevel = 19;

// Drops the result of fclose, so MakePatch closes a finished patch by hand to see it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct CCtxFree {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};
struct DCtxFree {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// The whole of a file: the prefix must lie in memory in one piece.
bool ReadWhole(const std::string& path, std::string& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": read failed";
    return false;
  }
  return true;
}

bool WriteAll(std::FILE* out, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

// The smallest power of two that covers the larger size. Sizes 3000 and 500 pass 1024 and 2048 and
// stop at 4096, giving 12; two empty files give 10.
int PatchWindowLog(std::uint64_t oldSize, std::uint64_t newSize) {
  const std::uint64_t larger = std::max(oldSize, newSize);
  int log = 10;
  while (log < 31 && (std::uint64_t{1} << log) < larger) ++log;
  return log;
}

PatchOutcome MakePatch(const std::string& oldPath, const std::string& newPath, std::uint64_t limit,
                       const std::string& patchPath, std::string& error) {
  std::error_code ec;
  const auto oldSize = fs::file_size(oldPath, ec);
  if (ec) {
    error = oldPath + ": " + ec.message();
    return PatchOutcome::Failed;
  }
  const auto newSize = fs::file_size(newPath, ec);
  if (ec) {
    error = newPath + ": " + ec.message();
    return PatchOutcome::Failed;
  }
  // Tested before ReadWhole, so an oversized old file is never loaded. TooLarge leaves `error`
  // unset, unlike Failed.
  if (oldSize > kMaxPatchedFileSize || newSize > kMaxPatchedFileSize) {
    return PatchOutcome::TooLarge;
  }
  std::string old;
  if (!ReadWhole(oldPath, old, error)) return PatchOutcome::Failed;
  File in(std::fopen(newPath.c_str(), "rb"));
  if (!in) {
    error = newPath + ": cannot be opened";
    return PatchOutcome::Failed;
  }
  File out(std::fopen(patchPath.c_str(), "wb"));
  if (!out) {
    error = patchPath + ": cannot be written";
    return PatchOutcome::Failed;
  }
  // Closes the patch before removing it, since some systems refuse to delete an open file.
  const auto fail = [&](const std::string& why) {
    out.reset();
    fs::remove(patchPath, ec);
    error = why;
    return PatchOutcome::Failed;
  };

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail("zstd: no compression context");
  const int windowLog = PatchWindowLog(oldSize, newSize);
  // The prefix is referenced, not copied, so `old` must stay unchanged until the frame ends. The
  // pledged size goes into the frame header, where ApplyPatch requires it; zstd reports an error
  // if the input turns out longer or shorter.
  if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kPatchLevel)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_windowLog, windowLog)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(cctx.get(), newSize)) ||
      ZSTD_isError(ZSTD_CCtx_refPrefix(cctx.get(), old.data(), old.size()))) {
    return fail(patchPath + ": zstd refuses the patch's parameters");
  }

  std::vector<char> inBuffer(ZSTD_CStreamInSize()), outBuffer(ZSTD_CStreamOutSize());
  std::uint64_t written = 0;
  for (bool last = false; !last;) {
    const std::size_t got = std::fread(inBuffer.data(), 1, inBuffer.size(), in.get());
    if (std::ferror(in.get())) return fail(newPath + ": read failed");
    // A short read marks the end. A file of exactly two buffers takes a third read of 0 bytes,
    // which still has to run to close the frame.
    last = got < inBuffer.size();
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer input{inBuffer.data(), got, 0};
    for (bool finished = false; !finished;) {
      ZSTD_outBuffer output{outBuffer.data(), outBuffer.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
      if (ZSTD_isError(remaining)) {
        return fail(newPath + ": zstd: " + ZSTD_getErrorName(remaining));
      }
      written += output.pos;
      // Tested before the write, so the file on disk stays below the limit: with a limit of 900, a
      // patch of 899 bytes is made and one of 900 is dropped.
      if (written >= limit) {
        out.reset();
        fs::remove(patchPath, ec);
        return PatchOutcome::TooLarge;
      }
      if (!WriteAll(out.get(), outBuffer.data(), output.pos)) {
        return fail(patchPath + ": write failed");
      }
      // Mid-file, a round ends once its input is consumed; at the end, only when zstd has nothing
      // left to flush, which may take several output buffers.
      finished = last ? remaining == 0 : input.pos == input.size;
    }
  }
  // Buffered bytes may fail to reach the disk only here. The pointer is released first so that the
  // deleter does not close it again.
  if (std::fclose(out.release()) != 0) return fail(patchPath + ": write failed");
  return PatchOutcome::Made;
}

bool ApplyPatch(const std::string& oldPath, const std::string& patchPath,
                const std::string& outPath, std::string& error) {
  std::string old, patch;
  if (!ReadWhole(oldPath, old, error) || !ReadWhole(patchPath, patch, error)) return false;
  // The header's size sets the allocation below, so it must be present and within the limit.
  const unsigned long long contentSize = ZSTD_getFrameContentSize(patch.data(), patch.size());
  if (contentSize == ZSTD_CONTENTSIZE_ERROR || contentSize == ZSTD_CONTENTSIZE_UNKNOWN ||
      contentSize > kMaxPatchedFileSize) {
    error = patchPath + ": not a zstd frame with its content size";
    return false;
  }
  // Measures the first frame alone, so bytes after it make the two sizes differ.
  const std::size_t frameSize = ZSTD_findFrameCompressedSize(patch.data(), patch.size());
  if (ZSTD_isError(frameSize) || frameSize != patch.size()) {
    error = patchPath + ": not exactly one whole zstd frame";
    return false;
  }
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  if (!dctx ||
      ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                                          PatchWindowLog(old.size(), contentSize))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), old.data(), old.size()))) {
    error = patchPath + ": zstd: no decompression context";
    return false;
  }
  std::string result(static_cast<std::size_t>(contentSize), '\0');
  const std::size_t made =
      ZSTD_decompressDCtx(dctx.get(), result.data(), result.size(), patch.data(), patch.size());
  // A wrong old file can still decode to the right length; the checksum MakePatch puts in the
  // frame is what exposes it.
  if (ZSTD_isError(made) || made != result.size()) {
    error = patchPath + ": does not apply to " + oldPath +
            (ZSTD_isError(made) ? std::string(": ") + ZSTD_getErrorName(made) : "");
    return false;
  }
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  out.write(result.data(), static_cast<std::streamsize>(result.size()));
  // Flushing brings out late write errors, and a failed open ends here too because the stream
  // stays in its failed state.
  if (!out.flush()) {
    error = outPath + ": cannot be written";
    return false;
  }
  return true;
}

}  // namespace release_tool
