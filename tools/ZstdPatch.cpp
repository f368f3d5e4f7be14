#include "ZstdPatch.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "InputFile.h"
#include "digest/Md5Digest.h"
#include "digest/Sha256.h"

namespace release_tool {
namespace {

namespace fs = std::filesystem;

constexpr int kPatchLevel = 19;

// The longest a zstd frame header can be (RFC 8878): the magic number, the descriptor, the
// window byte, a 4-byte dictionary ID and an 8-byte content size.
constexpr std::size_t kFrameHeaderMax = 4 + 1 + 1 + 4 + 8;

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
  if (static_cast<std::uint64_t>(in.gcount()) != size || in.peek() != EOF) {
    error = path + ": read failed, or the file changed while it was read";
    return false;
  }
  return true;
}

bool WriteAll(std::FILE* out, const void* data, std::size_t size) {
  return size == 0 || std::fwrite(data, 1, size, out) == size;
}

// The header alone first: whatever a site serves under a patch's name, no more of it is read
// than the header until the header says it makes the file listed, `size` bytes.
bool JudgeFrameHeader(std::FILE* patch, const std::string& patchPath, std::uint64_t size,
                      std::string& error) {
  unsigned char header[kFrameHeaderMax];
  const std::size_t headerSize = std::fread(header, 1, sizeof header, patch);
  if (std::ferror(patch)) {
    error = patchPath + ": read failed";
    return false;
  }
  const unsigned long long content = ZSTD_getFrameContentSize(header, headerSize);
  if (content == ZSTD_CONTENTSIZE_ERROR) {
    error = patchPath + ": does not begin with a zstd frame header";
    return false;
  }
  if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
    error = patchPath + ": its zstd frame does not state its content size";
    return false;
  }
  if (content != size) {
    error = patchPath + ": its zstd frame makes " + std::to_string(content) + " bytes, not the " +
            std::to_string(size) + " listed";
    return false;
  }
  if (size > kMaxPatchedFileSize) {
    error = patchPath + ": makes a file larger than any that gets a patch";
    return false;
  }
  return true;
}

// The old file whole, when no patch could have been made from a larger one.
bool ReadOldFile(const std::string& oldPath, std::string& old, std::string& error) {
  std::error_code ec;
  const auto oldSize = fs::file_size(oldPath, ec);
  if (ec) {
    error = oldPath + ": " + ec.message();
    return false;
  }
  if (oldSize > kMaxPatchedFileSize) {
    error = oldPath + ": larger than any file a patch is made from";
    return false;
  }
  return ReadWhole(oldPath, old, error);
}

// What the messages of a decoding name.
struct Decoding {
  const std::string& oldPath;
  const std::string& patchPath;
  std::uint64_t size;  // what the frame states it makes
};

// Decodes the rest of `patch` a piece at a time with `dctx`, digesting what it makes.
bool DecodeAndDigest(ZSTD_DCtx* dctx, std::FILE* patch, const Decoding& decoding, PatchedFile& made,
                     std::string& error) {
  const std::string& patchPath = decoding.patchPath;
  digest::Md5Digest md5;
  digest::Md5Context md5Context;
  md5.Init(md5Context);
  digest::Sha256 sha256;
  std::vector<char> inBuffer(ZSTD_DStreamInSize()), outBuffer(ZSTD_DStreamOutSize());
  ZSTD_inBuffer input{inBuffer.data(), 0, 0};
  std::uint64_t produced = 0;
  for (;;) {
    if (input.pos == input.size) {
      const std::size_t got = std::fread(inBuffer.data(), 1, inBuffer.size(), patch);
      if (std::ferror(patch)) {
        error = patchPath + ": read failed";
        return false;
      }
      input = {inBuffer.data(), got, 0};
    }
    const bool atEnd = input.size == 0;
    ZSTD_outBuffer output{outBuffer.data(), outBuffer.size(), 0};
    const std::size_t hint = ZSTD_decompressStream(dctx, &output, &input);
    if (ZSTD_isError(hint)) {
      error = patchPath + ": does not apply to " + decoding.oldPath +
              ": zstd: " + ZSTD_getErrorName(hint);
      return false;
    }
    produced += output.pos;
    if (produced > decoding.size) {
      error =
          patchPath + ": makes more than the " + std::to_string(decoding.size) + " bytes it states";
      return false;
    }
    md5.Update(md5Context, reinterpret_cast<const unsigned char*>(outBuffer.data()),
               static_cast<std::uint32_t>(output.pos));
    sha256.Update(outBuffer.data(), output.pos);
    if (hint == 0) break;  // the frame is decoded and every byte of it handed out
    if (atEnd && output.pos == 0) {
      error = patchPath + ": its zstd frame is cut short";
      return false;
    }
  }
  if (input.pos < input.size || std::fgetc(patch) != EOF) {
    error = patchPath + ": data after its zstd frame";
    return false;
  }
  if (produced != decoding.size) {
    error = patchPath + ": made " + std::to_string(produced) + " bytes, not " +
            std::to_string(decoding.size);
    return false;
  }
  md5.FinalHex(md5Context, made.md5);
  made.sha256 = sha256.FinalHex();
  return true;
}

}  // namespace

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
  if (oldSize > kMaxPatchedFileSize || newSize > kMaxPatchedFileSize) {
    return PatchOutcome::TooLarge;
  }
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
  const auto fail = [&](const std::string& why) {
    out.reset();
    fs::remove(patchPath, ec);
    error = why;
    return PatchOutcome::Failed;
  };

  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  if (!cctx) return fail("zstd: no compression context");
  const int windowLog = PatchWindowLog(oldSize, newSize);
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
      if (written >= limit) {
        out.reset();
        fs::remove(patchPath, ec);
        return PatchOutcome::TooLarge;
      }
      if (!WriteAll(out.get(), outBuffer.data(), output.pos)) {
        return fail(patchPath + ": write failed");
      }
      finished = last ? remaining == 0 : input.pos == input.size;
    }
  }
  if (!CloseStream(out)) return fail(patchPath + ": write failed");
  return PatchOutcome::Made;
}

bool DigestPatchedFile(const std::string& oldPath, const std::string& patchPath, std::uint64_t size,
                       PatchedFile& made, std::string& error) {
  Stream patch(std::fopen(patchPath.c_str(), "rb"));
  if (!patch) {
    error = patchPath + ": cannot be opened";
    return false;
  }
  std::string old;
  if (!JudgeFrameHeader(patch.get(), patchPath, size, error) || !ReadOldFile(oldPath, old, error)) {
    return false;
  }
  std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
  // The window limit holds before the decoder sets up any buffer for the frame.
  if (!dctx ||
      ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax,
                                          PatchWindowLog(old.size(), size))) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), old.data(), old.size())) ||
      std::fseek(patch.get(), 0, SEEK_SET) != 0) {
    error = patchPath + ": zstd: no decompression context";
    return false;
  }
  return DecodeAndDigest(dctx.get(), patch.get(), {oldPath, patchPath, size}, made, error);
}

}  // namespace release_tool
