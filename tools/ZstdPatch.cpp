/*
 * Makes a patch by streaming the new file through zstd while the whole old file lies in memory as
 * the prefix, and judges a finished patch by its form alone. MakePatch checks both sizes, loads
 * the old file, then reads, compresses and writes piece by piece until the frame ends or the
 * output reaches the limit. Once the output is open, a failure goes through one lambda that drops
 * the partial patch. PatchFrameFault works apart from that: it maps a patch and returns a sentence
 * naming the first fault, or an empty string.
 */
#include "ZstdPatch.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "InputFile.h"
#include "platform/MappedFile.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr int kPatchLevel = 19;

// The longest a zstd frame header can be (RFC 8878): the magic number, the descriptor, the
// window byte, a 4-byte dictionary ID and an 8-byte content size.
constexpr std::size_t kFrameHeaderMax = 4 + 1 + 1 + 4 + 8;

// Lets unique_ptr free the context on whichever return MakePatch takes.
struct CCtxFree {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

// The whole of a file: the prefix must lie in memory in one piece.
bool ReadWhole(const std::string& path, std::string& data, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot be opened";
    return false;
  }
  // In one read into room of the file's size: grown as it is read, the buffer would reach
  // twice that.
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) {
    error = path + ": " + ec.message();
    return false;
  }
  data.resize(static_cast<std::size_t>(size));
  in.read(data.data(), static_cast<std::streamsize>(size));
  // A file that shrank gives a short gcount; one that grew still has a byte for peek to find. An
  // empty file passes: nothing is read and peek meets the end at once.
  if (static_cast<std::uint64_t>(in.gcount()) != size || in.peek() != EOF) {
    error = path + ": read failed, or the file changed while it was read";
    return false;
  }
  return true;
}

// Nothing to write counts as success: zstd can take in a piece and give no output for it yet.
bool WriteAll(std::FILE* out, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, out) == size;
}

}  // namespace

int PatchWindowLog(std::uint64_t oldSize, std::uint64_t newSize) {
  const std::uint64_t larger = std::max(oldSize, newSize);
  // Begins at the smallest window log zstd takes and rises until 2^log covers the larger file:
  // 1024 bytes stay at 10, 1500 stop at 11 (2048).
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
  // Judged before the old file is loaded, and `patchPath` is not touched. A file of exactly 2^31
  // bytes still passes.
  if (oldSize > kMaxPatchedFileSize || newSize > kMaxPatchedFileSize) {
    return PatchOutcome::TooLarge;
  }
  // zstd refers to this buffer without copying it, so it must stay alive and unchanged until the
  // frame is finished.
  std::string old;
  if (!ReadWhole(oldPath, old, error)) return PatchOutcome::Failed;
  Stream in(std::fopen(newPath.c_str(), "rb"));
  if (!in) {
    error = newPath + ": cannot be opened";
    return PatchOutcome::Failed;
  }
  Stream out(std::fopen(patchPath.c_str(), "wb"));
  if (!out) {
    error = patchPath + ": cannot be written";
    return PatchOutcome::Failed;
  }
  // Lets go of the stream before deleting the file. An error from the removal is not reported, so
  // `error` keeps the cause that led here.
  const auto fail = [&](const std::string& why) {
    out.reset();
    fs::remove(patchPath, ec);
    error = why;
    return PatchOutcome::Failed;
  };

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail("zstd: no compression context");
  const int windowLog = PatchWindowLog(oldSize, newSize);
  // All of this must be set before the first compression call. The input comes in pieces, so zstd
  // can state the total in the frame header only because it is pledged here; PatchFrameFault
  // faults a frame without it. The prefix holds for one frame, which is all this context makes.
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
    // With ferror ruled out, a short read is the end of the file. When the size is an exact
    // multiple of the buffer, one more read gives 0 bytes and that empty piece ends the frame.
    last = got < inBuffer.size();
    const ZSTD_EndDirective mode = last ? ZSTD_e_end : ZSTD_e_continue;
    ZSTD_inBuffer input{inBuffer.data(), got, 0};
    // One piece can fill the output buffer several times; `input.pos` keeps the place between
    // calls.
    for (bool finished = false; !finished;) {
      ZSTD_outBuffer output{outBuffer.data(), outBuffer.size(), 0};
      const std::size_t remaining = ZSTD_compressStream2(cctx.get(), &output, &input, mode);
      if (ZSTD_isError(remaining)) {
        return fail(newPath + ": zstd: " + ZSTD_getErrorName(remaining));
      }
      written += output.pos;
      // Tested before the write, and reaching the limit is enough: with a limit of 900, a patch of
      // 899 bytes is kept and one of 900 is dropped. This is no failure, so `error` is left alone.
      if (written >= limit) {
        out.reset();
        fs::remove(patchPath, ec);
        return PatchOutcome::TooLarge;
      }
      if (!WriteAll(out.get(), outBuffer.data(), output.pos)) {
        return fail(patchPath + ": write failed");
      }
      // zstd may hold data back, so a middle piece is finished once it is consumed; the last one
      // only when zstd reports nothing left to flush, or the frame would lack its end.
      finished = last ? remaining == 0 : input.pos == input.size;
    }
  }
  // Buffered bytes may reach the disk only now, so a full disk can show here first.
  if (!CloseStream(out)) return fail(patchPath + ": write failed");
  return PatchOutcome::Made;
}

std::string PatchFrameFault(const std::string& patchPath, std::uint64_t size) {
  std::string reason;
  platform::MappedFile patch;
  if (!patch.OpenRead(patchPath, reason)) return patchPath + ": " + reason;
  const void* data = patch.data();
  const auto length = static_cast<std::size_t>(patch.size());
  // The header is judged alone first, as the launcher does, so that a frame stating another
  // size is named for that whatever follows it.
  const unsigned long long content =
      ZSTD_getFrameContentSize(data, std::min(length, kFrameHeaderMax));
  // This value and the unknown one are the two highest an unsigned long long can hold, so both are
  // ruled out before `content` is compared or printed as a size.
  if (content == ZSTD_CONTENTSIZE_ERROR) {
    return patchPath + ": does not begin with a zstd frame header";
  }
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
    return patchPath + ": its zstd frame does not state its content size";
  }
  if (content != size) {
    return patchPath + ": its zstd frame makes " + std::to_string(content) + " bytes, not the " +
           std::to_string(size) + " listed";
  }
  // Walks the block headers only: no byte of the frame's content is decoded.
  const std::size_t frame = ZSTD_findFrameCompressedSize(data, length);
  if (ZSTD_isError(frame)) return patchPath + ": its zstd frame is cut short";
  // Anything after the first frame counts, even a second valid frame.
  if (frame < length) return patchPath + ": data after its zstd frame";
  return {};
}

}  // namespace release_tool
