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
#include "update/PartialDownload.h"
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

// The most a file of `size` bytes can take as it is served. A package holds it deflated,
// which for data that does not compress adds a few bytes every 16 KiB, and the archive's
// headers, which name the entry twice (at most 64 KiB a name).
std::uint64_t ServedSizeBound(std::uint64_t size, bool packaged) {
  constexpr std::uint64_t kPackageHeaders = 256 << 10;
  return packaged ? size + size / 256 + kPackageHeaders : size;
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
  WholeFile(transfer, outcome);
  outcome.record = record;
  Complete(std::move(outcome));
}

void EntryJob::WholeFile(net::HttpTransfer& transfer, Outcome& outcome) {
  const bool strong = indexed_ && indexed_->strong;
  digest::Md5Digest md5;
  // A download broken off at an earlier start is continued where it stood, when it is one of
  // this URL and these digests; anything else kept under the target's names goes.
  const PartialDownload partial(targetKey_);
  PartialRecord identity;
  identity.url = entry_.Url;
  identity.md5 = entry_.ExpectedDigest;
  if (indexed_ && indexed_->entry) identity.sha256 = indexed_->entry->sha256;
  std::optional<platform::RequestBounds::Range> kept = partial.Find(identity);
  // With an index, its size bounds what the server may send, so an endless or oversized body
  // costs no more disk or time than the real file would.
  std::optional<std::uint64_t> stated;
  if (indexed_ && indexed_->entry) {
    stated = ServedSizeBound(indexed_->entry->size, IsZipUrl(entry_.Url));
  }
  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the unpacking writes a file of its own.
  platform::RemoveFile(downloadFile_);
  platform::RemoveFile(unpackedFile_);
  // Where the download goes: under the kept-download name, so that a start killed part-way
  // leaves its bytes for the next; under the slot's temporary when nothing can be made there
  // (something that is no file of ours stands at the name), which keeps nothing.
  std::string path = partial.DataPath();
  for (;;) {
    digest::Md5Context written;
    std::optional<digest::Sha256> sha256;
    // A raw download is digested as it comes; an unpacked one is read once more below.
    if (strong && !IsZipUrl(entry_.Url)) sha256.emplace();
    FileSink file(path, transfer.Limits().freeSpaceReserve, &written, kept ? kept->from : 0);
    if (!file.IsOpen() && path != downloadFile_) {
      kept.reset();
      path = downloadFile_;
      continue;
    }
    file.AlsoDigest(sha256 ? &*sha256 : nullptr);
    RecordingSink recording(file, partial, identity, kept.has_value());
    net::ByteSink& sink = path == downloadFile_ ? static_cast<net::ByteSink&>(file) : recording;
    const net::TransferResult downloaded =
        DownloadToSink(transfer, entry_.Url, file, sink, &progress_, kept, stated);
    // A continuation the server would not give: the kept bytes are of no use.
    if (kept && downloaded.kind == net::TransferRangeFailed) {
      partial.Discard();
      kept.reset();
      continue;
    }
    Outcome fresh;
    fresh.patchNote = std::move(outcome.patchNote);
    outcome = std::move(fresh);
    outcome.result = downloaded.kind;
    outcome.downloadPath = path;
    if (!downloaded.Ok()) {
      outcome.limitReason = downloaded.reason;
      // Kept for the next start only when the line broke, and with its record.
      if (path == downloadFile_ || !recording.Keep()) {
        partial.Discard();
        platform::RemoveFile(path);
      }
      return;
    }
    // The download is whole: from here on it is no longer one to continue.
    partial.DropRecord();
    outcome.resultPath = path;
    if (IsZipUrl(entry_.Url)) {
      std::optional<std::uint64_t> listedSize;
      if (indexed_ && indexed_->entry) listedSize = indexed_->entry->size;
      const zip::Extraction unpacked =
          zip::ExtractFirstEntryAs(path, unpackedFile_, &written, listedSize);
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
    // A continued download that does not give the file (the resource changed under a
    // validator that did not show it, or the kept bytes were damaged) is fetched whole once.
    const bool differs = !outcome.resultPath || outcome.got != entry_.ExpectedDigest ||
                         !StrongMismatch(outcome).empty();
    const auto note = [&outcome](const std::string& line) {
      outcome.patchNote += (outcome.patchNote.empty() ? "" : "; ") + line;
    };
    if (recording.Continued() && differs) {
      partial.Discard();
      platform::RemoveFile(unpackedFile_);
      note("the download continued from byte " + std::to_string(kept->from) +
           " did not give the file: fetched whole");
      kept.reset();
      continue;
    }
    if (recording.Continued()) {
      note("continued from byte " + std::to_string(kept->from) + " of a download broken off");
    } else if (kept) {
      note("the server sent the whole file rather than the rest from byte " +
           std::to_string(kept->from));
    }
    return;
  }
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
  // The index binds the patch's size as well as its digest; a body that ended early is refused
  // by its size alone, and the log counts what came rather than what was stated.
  const std::uint64_t received = SizeOf(downloadFile_);
  if (received != patch.size) {
    return fail(std::to_string(received) + " bytes came, the index states " +
                std::to_string(patch.size));
  }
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
  outcome.patchNote = "patched from " + patch.fromMd5 + " with " + std::to_string(received) +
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
    if (*outcome.resultPath != outcome.downloadPath) platform::RemoveFile(*outcome.resultPath);
  }
  platform::RemoveFile(downloadFile_);
  // A download broken off stays for the next start to continue; every other one goes.
  if (outcome.result == net::TransferOk && !outcome.downloadPath.empty()) {
    platform::RemoveFile(outcome.downloadPath);
  }
  return staged;
}

}  // namespace update
