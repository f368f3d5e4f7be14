#include "update/PassWalk.h"

#include <optional>
#include <utility>

#include "update/EntryRules.h"
#include "update/InstallationNames.h"
#include "update/TargetKey.h"

namespace update {

PassWalk::PassWalk(const PassConfig& config, const std::string& programFolder,
                   StatusView& view, StagedCommit& commit, PassLog& log, PassStall& stall)
    : config_(config),
      programFolder_(programFolder),
      view_(view),
      commit_(commit),
      log_(log),
      stall_(stall),
      slotBusy_(config.downloadsAhead, false),
      workers_(std::make_unique<DownloadsAhead>(
          config.workers, [&config, &stall](net::TransferRecord& record, TransferFor use) {
            std::unique_ptr<net::HttpTransfer> transfer = config.MakeTransfer(record, use);
            transfer->SetWatch(&stall);
            return transfer;
          })) {
  for (std::size_t slot = 0; slot < config_.downloadsAhead; ++slot) {
    for (const char* stem : {names::kDownloadStem, names::kUnpackedStem}) {
      temporaryKeys_.push_back(TargetKey(programFolder_ + names::TemporaryName(stem, slot)));
    }
  }
}

PassWalk::~PassWalk() {
  // Only after an exception are downloads still running. None of them is waited for: they end
  // within a poll of the stop check, whatever their servers do.
  if (!pending_.empty()) stall_.Abandon();
  for (Pending& item : pending_) {
    if (item.job) item.job->Abandon();
  }
  workers_.reset();
  for (Pending& item : pending_) {
    if (item.job) RemoveSlotFiles(item.job->Slot());
  }
}

void PassWalk::Run(FileListSection& section) {
  FileListEntry entry;
  std::optional<FileListEntry> held;
  bool ended = false;
  bool gaveUp = false;
  for (;;) {
    if (!ended && stall_.ShouldStop()) {
      // The downloads running end by themselves; no later entry is looked at.
      ended = gaveUp = true;
      held.reset();
    }
    while (!ended && !held && pending_.size() < config_.entriesAhead &&
           downloads_ < config_.downloadsAhead) {
      const FileListSection::Step step = section.Next(entry);
      if (step == FileListSection::Step::End) {
        ended = true;
      } else if (step != FileListSection::Step::Entry) {
        // A line that is not three tokens within their capacities is no entry; it is passed
        // over rather than filled up from the entry before it.
        pending_.push_back(
            Pending{{}, {}, nullptr, true, DescribeEntrySplit(section.LastSplit())});
      } else if (SharesATarget(entry)) {
        // Decided only once the entries before it are done: the file it compares may be one
        // of theirs, staged by then.
        held = entry;
      } else {
        Decide(entry);
      }
    }
    if (pending_.empty()) {
      if (held) {
        Decide(*held);
        held.reset();
        continue;
      }
      if (ended) {
        if (gaveUp) {
          log_.Note(stall_.Why() + ": the rest of the file list is left for the next start");
        }
        return;
      }
      continue;
    }
    Finish(pending_.front());
    pending_.pop_front();
  }
}

bool PassWalk::SharesATarget(const FileListEntry& entry) const {
  std::string name;
  if (!LocalFileName(entry.LocalPath, name)) return false;  // skipped, whatever came before
  const std::string key = TargetKey(programFolder_ + name);
  for (const Pending& item : pending_) {
    if (item.job && item.job->TargetKeyText() == key) return true;
  }
  // The pass's own temporaries are written while the file would be compared.
  for (const std::string& temporary : temporaryKeys_) {
    if (temporary == key) return true;
  }
  return false;
}

void PassWalk::Decide(const FileListEntry& entry) {
  // A file listed before this one and already done is judged by what the pass staged for it.
  EntryDecision decision =
      DecideEntry(entry, programFolder_, md5_,
                  [this](const std::string& target) { return commit_.Upcoming(target); });
  // From here on the entry goes by its file name, in the log and in the window.
  std::string localPath = decision.localPath;
  if (decision.action != EntryDecision::Action::Update) {
    pending_.push_back(Pending{std::move(decision), std::move(localPath), nullptr, false, {}});
    return;
  }
  const std::size_t slot = FreeSlot();
  FileListEntry named = entry;
  named.LocalPath = localPath;
  auto job = std::make_shared<EntryJob>(std::move(named), decision.target, slot);
  slotBusy_[slot] = true;
  ++downloads_;
  pending_.push_back(Pending{std::move(decision), std::move(localPath), job, false, {}});
  workers_->Submit(std::move(job));
}

std::size_t PassWalk::FreeSlot() const {
  std::size_t slot = 0;
  while (slot + 1 < config_.downloadsAhead && slotBusy_[slot]) ++slot;
  return slot;
}

void PassWalk::Finish(Pending& item) {
  if (item.job) {
    item.job->Finish(view_, commit_, log_);
    slotBusy_[item.job->Slot()] = false;
    --downloads_;
    item.job.reset();
  } else if (item.isPassedOver) {
    log_.PassedOver(item.passedOver);
  } else if (item.decision.action == EntryDecision::Action::Current) {
    log_.Current(item.localPath);
  } else {
    log_.Skipped(item.localPath, item.decision.skipReason);
  }
}

}  // namespace update
