#include "update/EntryJob.h"

#include <utility>

#include "digest/Md5Digest.h"
#include "digest/Sha256.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileSink.h"
#include "update/InstallationNames.h"
#include "update/PatchApply.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/TargetKey.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

void RemoveSlotFiles(std::size_t slot) {
  platform::RemoveFile(names::TemporaryName(names::kDownloadStem, slot));
  platform::RemoveFile(names::TemporaryName(names::kUnpackedStem, slot));
}

namespace {

std::uint64_t SizeOf(const std::string& path) {
  platform::FileIdentity identity;
  return platform::IdentityOfFile(path, identity) ? identity.size : 0;
}

}  // namespace

EntryJob::EntryJob(FileListEntry entry, std::string target, std::size_t slot,
                   std::optional<IndexedEntry> indexed)
    : entry_(std::move(entry)),
      target_(std::move(target)),
      targetKey_(TargetKey(target_)),
      slot_(slot),
      indexed_(std::move(indexed)),
      downloadFile_(names::TemporaryName(names::kDownloadStem, slot)),
      unpackedFile_(names::TemporaryName(names::kUnpackedStem, slot)) {}

void EntryJob::Run(net::HttpTransfer& transfer, const net::TransferRecord& record) {
  Outcome outcome;
  const bool strong = indexed_ && indexed_->strong;
  if (strong && !indexed_->entry) {
    // Nothing fetched could be held to a SHA-256 the signature vouches for.
    outcome.failure =
        indexed_->refusal.empty() ? "the release index does not list it" : indexed_->refusal;
    Complete(std::move(outcome));
    return;
  }
  if (indexed_ && indexed_->patch && Patch(transfer, record, outcome)) {
    Complete(std::move(outcome));
    return;
  }
  digest::Md5Digest md5;
  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the download and the unpacking write new files of their own.
  platform::RemoveFile(downloadFile_);
  digest::Md5Context written;
  std::optional<digest::Sha256> sha256;
  // A raw download is digested as it comes; an unpacked one is read once more below.
  if (strong && !IsZipUrl(entry_.Url)) sha256.emplace();
  const net::TransferResult downloaded =
      DownloadToFile(transfer, entry_.Url, downloadFile_, &progress_, &written,
                     sha256 ? &*sha256 : nullptr);
  outcome.result = downloaded.kind;
  if (downloaded.Ok()) {
    outcome.resultPath = downloadFile_;
    if (IsZipUrl(entry_.Url)) {
      platform::RemoveFile(unpackedFile_);
      const zip::Extraction unpacked =
          zip::ExtractFirstEntryAs(downloadFile_, unpackedFile_, &written);
      outcome.resultPath = unpacked.path;
      outcome.unpackFailure = unpacked.reason;
      // An unpacking that stopped part-way leaves a file whose bytes the digest may not have
      // seen all of; that file is read again, as it stands.
      if (unpacked.path && unpacked.Ok()) md5.FinalHex(written, outcome.got);
      if (unpacked.path && !unpacked.Ok()) outcome.got = DigestOf(md5, *unpacked.path);
    } else {
      md5.FinalHex(written, outcome.got);
    }
    if (strong && outcome.resultPath) {
      if (sha256) {
        outcome.gotSha256 = sha256->FinalHex();
      } else {
        digest::FileSha256Hex(*outcome.resultPath, outcome.gotSha256);
      }
      outcome.gotSize = SizeOf(*outcome.resultPath);
    }
  } else {
    outcome.limitReason = downloaded.reason;
  }
  outcome.record = record;
  Complete(std::move(outcome));
}

bool EntryJob::Patch(net::HttpTransfer& transfer, const net::TransferRecord& record,
                     Outcome& outcome) {
  const IndexPatch& patch = *indexed_->patch;
  const IndexEntry& listed = *indexed_->entry;
  const auto fail = [&](const std::string& why) {
    platform::RemoveFile(downloadFile_);
    platform::RemoveFile(unpackedFile_);
    outcome.patchNote = "patch " + patch.url + " not used: " + why;
    return false;
  };
  platform::RemoveFile(downloadFile_);
  digest::Sha256 patchSha256;
  // The patch is taken at no more than the size the index gives it.
  const net::TransferResult downloaded =
      DownloadToFile(transfer, patch.url, downloadFile_, &progress_, nullptr, &patchSha256,
                     patch.size);
  if (!downloaded.Ok()) return fail(TransferFailure(record, downloadFile_, downloaded.reason));
  if (const std::string got = patchSha256.FinalHex(); got != patch.sha256) {
    return fail("SHA-256 expected " + patch.sha256 + ", got " + got);
  }
  platform::RemoveFile(unpackedFile_);
  const AppliedPatch applied = ApplyPatch(indexed_->oldFile, downloadFile_, unpackedFile_,
                                          listed.size, transfer.Limits().freeSpaceReserve);
  if (!applied.ok) return fail(applied.reason);
  if (applied.md5 != entry_.ExpectedDigest) {
    return fail("the result's " + DigestMismatch(entry_.ExpectedDigest, applied.md5));
  }
  if (applied.sha256 != listed.sha256) {
    return fail("the result's SHA-256 is " + applied.sha256 + ", not " + listed.sha256);
  }
  platform::RemoveFile(downloadFile_);
  outcome.result = net::TransferOk;
  outcome.resultPath = unpackedFile_;
  outcome.got = applied.md5;
  outcome.gotSha256 = applied.sha256;
  outcome.gotSize = listed.size;
  outcome.record = record;
  outcome.patchNote = "patched from " + patch.fromMd5 + " with " + std::to_string(patch.size) +
                      " bytes from " + patch.url;
  return true;
}

std::string EntryJob::StrongMismatch(const Outcome& outcome) const {
  if (!indexed_ || !indexed_->strong || !indexed_->entry) return {};
  const IndexEntry& listed = *indexed_->entry;
  if (outcome.gotSize != listed.size) {
    return "size expected " + std::to_string(listed.size) + ", got " +
           std::to_string(outcome.gotSize);
  }
  if (outcome.gotSha256 != listed.sha256) {
    return "SHA-256 expected " + listed.sha256 + ", got " +
           (outcome.gotSha256.empty() ? std::string("no file") : outcome.gotSha256);
  }
  return {};
}

void EntryJob::Fail(const std::string& reason) noexcept {
  Outcome outcome;
  try {
    outcome.failure = reason;
  } catch (...) {
    // No memory for the reason: the entry fails all the same.
  }
  Complete(std::move(outcome));
}

void EntryJob::Complete(Outcome outcome) noexcept {
  if (completed_) return;
  completed_ = true;
  completion_.set_value(std::move(outcome));
  progress_.Finish();
}

bool EntryJob::Finish(StatusView& view, StagedCommit& commit, PassLog& log) {
  bool staged = false;
  const std::string& localPath = entry_.LocalPath;
  view.SetStatusText(UpdatingFileText(localPath));
  progress_.ShowOn(view);
  const Outcome outcome = outcome_.get();
  if (!outcome.patchNote.empty()) log.Note(localPath + ": " + outcome.patchNote);
  if (!outcome.failure.empty()) {
    log.Failed(localPath, outcome.failure);
  } else if (outcome.result != net::TransferOk) {
    log.Failed(localPath, TransferFailure(outcome.record, downloadFile_, outcome.limitReason));
  } else if (!outcome.resultPath) {
    // Nothing unpacked: nothing to check, install or delete.
    log.Failed(localPath, "cannot unpack: " + outcome.unpackFailure);
  } else {
    if (outcome.got != entry_.ExpectedDigest) {
      // A file cut short by a failed unpacking differs by that failure, which is the cause.
      log.Failed(localPath, outcome.unpackFailure.empty()
                                ? DigestMismatch(entry_.ExpectedDigest, outcome.got)
                                : "cannot unpack: " + outcome.unpackFailure);
    } else if (const std::string mismatch = StrongMismatch(outcome); !mismatch.empty()) {
      log.Failed(localPath, mismatch);
    } else {
      // Folders appear only for a file that is really installed.
      CreateDirectoryChain(target_);
      // Staged beside the target and moved over it by the commit after the walk, which logs
      // the entry once it knows what came of it.
      const platform::StepResult stage =
          commit.Stage(*outcome.resultPath, target_, localPath, outcome.record);
      staged = stage.Ok();
      if (!staged) log.Failed(localPath, stage.reason);
    }
    // The download itself goes below, once for either case.
    if (*outcome.resultPath != downloadFile_) platform::RemoveFile(*outcome.resultPath);
  }
  platform::RemoveFile(downloadFile_);
  return staged;
}

}  // namespace update
