#include "update/PatchApply.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "platform/FileSystem.h"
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

std::atomic<void (*)(const std::string&)> gOldFileMappedHook{nullptr};

// What the decoding touches in the mappings; AccessMappings may leave it part-way.
struct Decoding {
  ZSTD_DCtx* decoder;
  unsigned char* out;
  std::size_t outSize;
  const unsigned char* patch;
  std::size_t patchSize;
  std::size_t result = 0;
};

void Decode(void* context) {
  Decoding& d = *static_cast<Decoding*>(context);
  d.result = ZSTD_decompressDCtx(d.decoder, d.out, d.outSize, d.patch, d.patchSize);
}

// The digests of the new file, taken from its mapping in pieces the MD5 interface takes; also
// left part-way when the file is cut short under it.
struct Digesting {
  digest::Md5Digest* md5;
  digest::Md5Context* context;
  digest::Sha256* sha256;
  const unsigned char* data;
  std::uint64_t size;
};

void Digest(void* context) {
  Digesting& d = *static_cast<Digesting*>(context);
  constexpr std::uint64_t kPiece = 1 << 20;
  for (std::uint64_t done = 0; done < d.size;) {
    const auto piece = static_cast<std::size_t>(std::min(kPiece, d.size - done));
    d.md5->Update(*d.context, d.data + done, static_cast<std::uint32_t>(piece));
    d.sha256->Update(d.data + done, piece);
    done += piece;
  }
}

constexpr char kCutShort[] = "a file it reads or writes was cut short by another process";

// Why the patch cannot make the file: it must be one zstd frame that says what it makes, since
// the output is sized from it, and that must be the stated size.
std::optional<std::string> FrameRefusal(const platform::MappedFile& patch, std::uint64_t size) {
  // The frame's header is read through the mapping like the rest of it.
  unsigned long long made = 0;
  std::size_t frameSize = 0;
  struct Header {
    const platform::MappedFile* patch;
    unsigned long long* made;
    std::size_t* frameSize;
  } header{&patch, &made, &frameSize};
  if (!platform::AccessMappings(
          [](void* context) {
            const Header& h = *static_cast<Header*>(context);
            *h.made = ZSTD_getFrameContentSize(h.patch->data(), h.patch->size());
            *h.frameSize = ZSTD_findFrameCompressedSize(h.patch->data(), h.patch->size());
          },
          &header)) {
    return std::string("the patch cannot be read: ") + kCutShort;
  }
  if (made == ZSTD_CONTENTSIZE_ERROR || made == ZSTD_CONTENTSIZE_UNKNOWN) {
    return "the patch is no zstd frame with its content size";
  }
  if (made != size) {
    return "the patch makes " + std::to_string(made) + " bytes, not " + std::to_string(size);
  }
  if (frameSize != patch.size()) return "the patch is not one zstd frame";
  return std::nullopt;
}

// Decodes the patch into `out` against the old file, which is referred to where it lies, never
// copied.
std::optional<std::string> DecodeAgainst(const platform::MappedFile& old,
                                         const platform::MappedFile& patch,
                                         platform::MappedFile& out, std::uint64_t size) {
  const std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decoder(ZSTD_createDCtx(),
                                                                     &ZSTD_freeDCtx);
  if (!decoder) return "no memory for the patch decoder";
  const std::size_t referred = ZSTD_DCtx_refPrefix(decoder.get(), old.data(), old.size());
  if (ZSTD_isError(referred)) {
    return std::string("the patch does not apply: ") + ZSTD_getErrorName(referred);
  }
  Decoding decoding{decoder.get(), out.writableData(), static_cast<std::size_t>(out.size()),
                    patch.data(), static_cast<std::size_t>(patch.size())};
  if (!platform::AccessMappings(Decode, &decoding)) {
    return std::string("the patch did not apply: ") + kCutShort;
  }
  if (ZSTD_isError(decoding.result)) {
    return std::string("the patch does not apply: ") + ZSTD_getErrorName(decoding.result);
  }
  if (decoding.result != size) {
    return "the patch made " + std::to_string(decoding.result) + " bytes, not " +
           std::to_string(size);
  }
  return std::nullopt;
}

std::optional<std::string> DigestInto(const platform::MappedFile& out, AppliedPatch& applied) {
  digest::Md5Digest md5;
  digest::Md5Context context;
  md5.Init(context);
  digest::Sha256 sha256;
  if (!sha256.Ready().Ok()) return sha256.Ready().reason;
  Digesting digesting{&md5, &context, &sha256, out.data(), out.size()};
  if (!platform::AccessMappings(Digest, &digesting)) {
    return std::string("the patched file cannot be read: ") + kCutShort;
  }
  md5.FinalHex(context, applied.md5);
  applied.sha256 = sha256.FinalHex();
  return std::nullopt;
}

AppliedPatch Apply(const std::string& oldFile, const std::string& patchFile,
                   const std::string& newFile, std::uint64_t size, std::uint64_t freeSpaceReserve,
                   bool& created) {
  std::string reason;
  platform::MappedFile patch;
  if (!patch.OpenRead(patchFile, reason)) return Refused("the patch " + reason);
  if (auto refusal = FrameRefusal(patch, size)) return Refused(std::move(*refusal));
  platform::MappedFile old;
  if (!old.OpenRead(oldFile, reason)) return Refused("the old file " + reason);
  if (const auto hook = gOldFileMappedHook.load(); hook != nullptr) hook(oldFile);

  {
    platform::WriteRoom room(newFile, size, freeSpaceReserve, 0);
    if (room.Before(0) != platform::WriteRoom::Verdict::Fits) {
      return Refused("the patched file does not fit the free space");
    }
  }
  created = true;
  platform::MappedFile out;
  if (!out.Create(newFile, size, reason)) return Refused(reason);
  if (auto failure = DecodeAgainst(old, patch, out, size)) return Refused(std::move(*failure));
  AppliedPatch applied;
  if (auto failure = DigestInto(out, applied)) return Refused(std::move(*failure));
  if (!out.Close(reason)) return Refused(reason);
  applied.ok = true;
  return applied;
}

}  // namespace

bool PatchesSupported() { return true; }

void SetOldFileMappedHookForTests(void (*hook)(const std::string& oldFile)) {
  gOldFileMappedHook.store(hook);
}

AppliedPatch ApplyPatch(const std::string& oldFile, const std::string& patchFile,
                        const std::string& newFile, std::uint64_t size,
                        std::uint64_t freeSpaceReserve) {
  bool created = false;
  AppliedPatch applied = Apply(oldFile, patchFile, newFile, size, freeSpaceReserve, created);
  // Once its mapping is gone: a file still open could not be removed on Windows.
  if (!applied.ok && created) platform::RemoveFile(newFile);
  return applied;
}

#else

bool PatchesSupported() { return false; }

void SetOldFileMappedHookForTests(void (*)(const std::string&)) {}

AppliedPatch ApplyPatch(const std::string&, const std::string&, const std::string&, std::uint64_t,
                        std::uint64_t) {
  return Refused("this launcher is built without a patch decoder");
}

#endif

}  // namespace update
