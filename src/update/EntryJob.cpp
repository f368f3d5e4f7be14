#include "update/EntryJob.h"

#include <utility>

#include "digest/Md5Digest.h"
#include "platform/FileSystem.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileSink.h"
#include "update/InstallationNames.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/TargetKey.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

void RemoveSlotFiles(std::size_t slot) {
  platform::RemoveFile(names::TemporaryName(names::kDownloadStem, slot));
  platform::RemoveFile(names::TemporaryName(names::kUnpackedStem, slot));
}

EntryJob::EntryJob(FileListEntry entry, std::string target, std::size_t slot)
    : entry_(std::move(entry)),
      target_(std::move(target)),
      targetKey_(TargetKey(target_)),
      slot_(slot),
      downloadFile_(names::TemporaryName(names::kDownloadStem, slot)),
      unpackedFile_(names::TemporaryName(names::kUnpackedStem, slot)) {}

void EntryJob::Run(net::HttpTransfer& transfer, const net::TransferRecord& record) {
  Outcome outcome;
  digest::Md5Digest md5;
  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the download and the unpacking write new files of their own.
  platform::RemoveFile(downloadFile_);
  digest::Md5Context written;
  const net::TransferResult downloaded =
      DownloadToFile(transfer, entry_.Url, downloadFile_, &progress_, &written);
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
  } else {
    outcome.limitReason = downloaded.reason;
  }
  outcome.record = record;
  Complete(std::move(outcome));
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
