#include "update/EntryJob.h"

#include <utility>

#include "manifest/EntryRules.h"
#include "manifest/TargetKey.h"
#include "platform/FileSystem.h"
#include "update/ContinuedDownload.h"
#include "update/EntryDecision.h"
#include "update/EntryDownload.h"
#include "update/PatchSource.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/WholeDownload.h"

namespace update {

namespace {

void Note(std::string& notes, const std::string& line) {
  if (line.empty()) return;
  notes += (notes.empty() ? "" : "; ") + line;
}

}  // namespace

EntryJob::EntryJob(FileListEntry entry, std::string target, std::size_t slot,
                   std::optional<IndexedEntry> indexed)
    : entry_(std::move(entry)),
      target_(std::move(target)),
      targetKey_(TargetKey(target_)),
      slot_(slot),
      indexed_(std::move(indexed)),
      slotFiles_(slot) {}

EntryTerms EntryJob::Terms() const {
  EntryTerms terms{entry_};
  if (indexed_ && indexed_->entry) terms.listed = &*indexed_->entry;
  terms.strong = indexed_ && indexed_->strong;
  // The one place the way the file is served is read from its URL.
  terms.packaged = IsZipUrl(entry_.Url);
  return terms;
}

void EntryJob::Run(net::HttpTransfer& transfer, const net::TransferRecord& record) {
  Outcome outcome;
  const SourceContext context{Terms(), slotFiles_, transfer, record, progress_};
  if (context.terms.strong && context.terms.listed == nullptr) {
    // Nothing fetched could be held to a SHA-256 the signature vouches for.
    outcome.failure =
        indexed_->refusal.empty() ? "the release index does not list it" : indexed_->refusal;
    Complete(std::move(outcome));
    return;
  }
  // The sources in their order, each with at most one step aside: the patch falls back to
  // the download; a download kept from before falls back to the whole one; the whole one to
  // the slot's temporary when nothing can be made where downloads are kept.
  if (indexed_ && indexed_->patch) {
    SourceStep patched = FromPatch(context, *indexed_->patch, indexed_->oldFile);
    Note(outcome.notes, patched.note);
    if (patched.candidate) {
      outcome.candidate = std::move(*patched.candidate);
      outcome.record = record;
      Complete(std::move(outcome));
      return;
    }
  }
  outcome.candidate = Download(context, outcome.notes);
  outcome.record = record;
  Complete(std::move(outcome));
}

Candidate EntryJob::Download(const SourceContext& context, std::string& notes) {
  // A download broken off at an earlier start is continued where it stood, when it is one of
  // this URL and these digests; anything else kept under the target's names goes.
  const KeptBytes kept = KeptBytesFor(context.terms, targetKey_);
  const std::optional<platform::RequestBounds::Range> range = kept.partial.Find(kept.identity);
  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the unpacking writes a file of its own.
  slotFiles_.Remove();
  bool keepNothing = false;
  if (range) {
    SourceStep continued = ContinuedDownload(context, kept, *range);
    Note(notes, continued.note);
    if (continued.candidate) return std::move(*continued.candidate);
    keepNothing = continued.keepNothing;
  }
  return WholeDownload(context, kept, keepNothing);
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
  const Candidate& candidate = outcome.candidate;
  if (!outcome.notes.empty()) log.Note(localPath + ": " + outcome.notes);
  if (!outcome.failure.empty()) {
    log.Failed(localPath, outcome.failure);
  } else if (candidate.result != net::TransferOk) {
    log.Failed(localPath,
               TransferFailure(outcome.record, slotFiles_.download, candidate.transferReason));
  } else if (!candidate.path) {
    // Nothing unpacked: nothing to check, install or delete.
    log.Failed(localPath, "cannot unpack: " + candidate.unpackFailure);
  } else {
    staged = Install(outcome, commit, log);
    // The download itself goes below, once for either case.
    if (*candidate.path != candidate.downloadPath) platform::RemoveFile(*candidate.path);
  }
  platform::RemoveFile(slotFiles_.download);
  // A download broken off stays for the next start to continue; every other one goes.
  if (candidate.result == net::TransferOk && !candidate.downloadPath.empty()) {
    platform::RemoveFile(candidate.downloadPath);
  }
  return staged;
}

bool EntryJob::Install(const Outcome& outcome, StagedCommit& commit, PassLog& log) {
  const Candidate& candidate = outcome.candidate;
  const std::string& localPath = entry_.LocalPath;
  if (candidate.md5 != entry_.ExpectedDigest) {
    // A file cut short by a failed unpacking differs by that failure, which is the cause.
    log.Failed(localPath, candidate.unpackFailure.empty()
                              ? DigestMismatch(entry_.ExpectedDigest, candidate.md5)
                              : "cannot unpack: " + candidate.unpackFailure);
    return false;
  }
  if (const std::string mismatch = StrongMismatch(Terms(), candidate); !mismatch.empty()) {
    log.Failed(localPath, mismatch);
    return false;
  }
  // Folders appear only for a file that is really installed.
  CreateDirectoryChain(target_);
  // Staged beside the target and moved over it by the commit after the walk, which logs the
  // entry once it knows what came of it.
  const platform::StepResult stage =
      commit.Stage(*candidate.path, target_, localPath, outcome.record);
  if (!stage.Ok()) log.Failed(localPath, stage.reason);
  return stage.Ok();
}

}  // namespace update
