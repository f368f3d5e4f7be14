#include "update/PatchSource.h"

#include <utility>

#include "digest/Sha256.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "update/FileSink.h"
#include "update/PassLog.h"
#include "update/PatchApply.h"

namespace update {

namespace {

std::uint64_t SizeOf(const std::string& path) {
  platform::FileIdentity identity;
  return platform::IdentityOfFile(path, identity) ? identity.size : 0;
}

PatchedFile Refused(const std::string& newFile, std::string reason) {
  platform::RemoveFile(newFile);
  PatchedFile patched;
  patched.kind = platform::StepKind::Failed;
  patched.reason = std::move(reason);
  return patched;
}

// Why the patch that came (`received` bytes, digested by `sha256`) is not the one the index offers,
// or empty. The index binds the patch's size as well as its digest; a body that ended early is
// refused by its size alone, and the log counts what came rather than what was stated.
std::string PatchMismatch(const IndexPatch& patch, std::uint64_t received, digest::Sha256& sha256) {
  if (received != patch.size) {
    return std::to_string(received) + " bytes came, the index states " + std::to_string(patch.size);
  }
  if (const std::string got = sha256.FinalHex(); got != patch.sha256) {
    return "SHA-256 expected " + patch.sha256 + ", got " + got;
  }
  return {};
}

}  // namespace

PatchedFile ApplyPatchFor(const std::string& oldFile, const std::string& patchFile,
                          const std::string& newFile, const PatchedTerms& wanted,
                          std::uint64_t freeSpaceReserve) {
  platform::RemoveFile(newFile);
  const AppliedPatch applied =
      ApplyPatch(oldFile, patchFile, newFile, wanted.size, freeSpaceReserve);
  if (!applied.ok) return Refused(newFile, applied.reason);
  if (applied.md5 != wanted.md5) {
    return Refused(newFile, "the result's " + DigestMismatch(wanted.md5, applied.md5));
  }
  if (applied.sha256 != wanted.sha256) {
    return Refused(newFile, "the result's SHA-256 is " + applied.sha256 + ", not " + wanted.sha256);
  }
  PatchedFile patched;
  patched.candidate.result = net::TransferOk;
  patched.candidate.path = newFile;
  patched.candidate.md5 = applied.md5;
  patched.candidate.sha256 = applied.sha256;
  patched.candidate.size = wanted.size;
  return patched;
}

SourceStep FromPatch(const SourceContext& context, const IndexPatch& patch,
                     const std::string& oldFile) {
  const SlotFiles& slot = context.slot;
  const auto notUsed = [&](const std::string& why) {
    slot.Remove();
    SourceStep step;
    step.note = "patch " + patch.url + " not used: " + why;
    return step;
  };
  platform::RemoveFile(slot.download);
  digest::Sha256 sha256;
  if (!sha256.Ready().Ok()) return notUsed(sha256.Ready().reason);
  // The patch is taken at no more than the size the index gives it.
  const net::TransferResult downloaded =
      DownloadToFile(context.transfer, patch.url, slot.download, &context.progress, nullptr,
                     &sha256, patch.size);
  if (!downloaded.Ok()) {
    return notUsed(TransferFailure(context.record, slot.download, downloaded.reason));
  }
  const std::uint64_t received = SizeOf(slot.download);
  if (const std::string why = PatchMismatch(patch, received, sha256); !why.empty()) {
    return notUsed(why);
  }
  const IndexEntry& listed = *context.terms.listed;
  const PatchedFile patched =
      ApplyPatchFor(oldFile, slot.download, slot.unpacked,
                    {listed.size, context.terms.entry.ExpectedDigest, listed.sha256},
                    context.transfer.Limits().freeSpaceReserve);
  if (!patched.Ok()) return notUsed(patched.reason);
  platform::RemoveFile(slot.download);
  SourceStep step;
  step.candidate = patched.candidate;
  step.note = "patched from " + patch.fromMd5 + " with " + std::to_string(received) +
              " bytes from " + patch.url;
  return step;
}

}  // namespace update
