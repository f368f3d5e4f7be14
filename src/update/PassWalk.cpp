#include "update/PassWalk.h"

#include <chrono>
#include <optional>
#include <utility>

#include "platform/FileIdentity.h"
#include "platform/StagedReplace.h"

#include "manifest/EntryRules.h"
#include "manifest/InstallationNames.h"
#include "manifest/TargetKey.h"
#include "update/LaterEntries.h"
#include "update/PartialDownload.h"
#include "update/PatchApply.h"
#include "update/SlotFiles.h"

namespace update {

PassWalk::PassWalk(const PassConfig& config, const std::string& programFolder, StatusView& view,
                   StagedCommit& commit, DigestCache& digests, PassLog& log, PassStall& stall,
                   std::function<const UsableIndex*()> index, bool strong, bool required)
    : config_(config),
      programFolder_(programFolder),
      view_(view),
      commit_(commit),
      digests_(digests),
      log_(log),
      stall_(stall),
      index_(std::move(index)),
      strong_(strong),
      required_(required),
      slotBusy_(config.downloadsAhead, false),
      workers_(std::make_unique<DownloadsAhead>(
          config.workers, [&config, &stall](net::TransferRecord& record, TransferFor use) {
            std::unique_ptr<net::HttpTransfer> transfer = config.MakeTransfer(record, use);
            transfer->SetWatch(&stall);
            return transfer;
          })) {
  for (std::size_t slot = 0; slot < config_.downloadsAhead; ++slot) {
    const SlotFiles files(slot);
    for (const std::string* name : files.All()) {
      temporaryKeys_.insert(TargetKey(programFolder_ + *name));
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

bool PassWalk::Run(FileListSection& section) {
  FileListEntry entry;
  std::optional<FileListEntry> held;
  bool ended = false;
  bool gaveUp = false;
  bool leftOver = false;
  std::string target;
  std::string key;
  const LaterEntries later(section);
  std::size_t entries = 0;  // how many entries the section gave so far
  for (;;) {
    if (!gaveUp && stall_.ShouldStop()) {
      // The downloads running end by themselves; no later entry is looked at, and none whose
      // download has not begun: those read ahead are left as if never reached.
      leftOver = !ended || held || settled_ < pending_.size();
      ended = gaveUp = true;
      held.reset();
      DropPending(settled_);
    }
    while (!ended && !held && pending_.size() < config_.entriesAhead) {
      const FileListSection::Step step = section.Next(entry);
      if (step == FileListSection::Step::End) {
        ended = true;
      } else if (step != FileListSection::Step::Entry) {
        // A line that is not three tokens within their capacities is no entry; it is passed
        // over rather than filled up from the entry before it.
        Pending item;
        item.isPassedOver = true;
        item.passedOver = DescribeEntrySplit(section.LastSplit());
        pending_.push_back(std::move(item));
      } else if (later.Overridden(entries++)) {
        Decide(entry, true);
      } else if (SharesATarget(entry, target, key)) {
        // Decided only once the entries before it are done: the file it compares may be one
        // of theirs, staged by then.
        held = entry;
      } else {
        Decide(entry, false, target, std::move(key));
      }
    }
    while (settled_ < pending_.size() && Settle(pending_[settled_], false)) ++settled_;
    if (pending_.empty()) {
      if (held) {
        Decide(*held, false);
        held.reset();
        continue;
      }
      if (ended) {
        if (leftOver) {
          log_.Note(stall_.Why() + ": the rest of the file list is left for the next start");
        }
        return !leftOver;
      }
      continue;
    }
    if (settled_ == 0) {
      // Only a pass given up meanwhile keeps the entry on screen from its download.
      if (!Settle(pending_.front(), true)) continue;
      settled_ = 1;
    }
    if (pending_.front().job) SettleWhileRunning(*pending_.front().job);
    Finish(pending_.front());
    ForgetTarget(pending_.front());
    pending_.pop_front();
    --settled_;
  }
}

bool PassWalk::SharesATarget(const FileListEntry& entry, std::string& target,
                             std::string& key) const {
  target.clear();
  key.clear();
  std::string name;
  if (!LocalFileName(entry.LocalPath, name)) return false;  // skipped, whatever came before
  target = programFolder_ + name;
  key = TargetKey(target);
  // The pass's own temporaries are written while the file would be compared.
  return pendingTargets_.count(key) != 0 || temporaryKeys_.count(key) != 0;
}

void PassWalk::ForgetTarget(const Pending& item) {
  if (item.targetKey.empty()) return;
  const auto found = pendingTargets_.find(item.targetKey);
  if (found != pendingTargets_.end() && --found->second == 0) pendingTargets_.erase(found);
}

void PassWalk::DropPending(std::size_t first) {
  for (std::size_t i = first; i < pending_.size(); ++i) ForgetTarget(pending_[i]);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
}

void PassWalk::Decide(const FileListEntry& entry, bool overridden, const std::string& target,
                      std::string key) {
  Pending item;
  item.decision = DecideEntry(entry, programFolder_, overridden, *this);
  // From here on the entry goes by its file name, in the log and in the window.
  item.localPath = item.decision.localPath;
  if (!item.decision.target.empty()) {
    item.entry = entry;
    item.entry->LocalPath = item.localPath;
    item.targetKey =
        target == item.decision.target ? std::move(key) : TargetKey(item.decision.target);
    ++pendingTargets_[item.targetKey];
    // The index lists it by the path's bytes as the manifest has them, not as a file name.
    if (index_) item.manifestPath = entry.LocalPath;
    item.compared = item.decision.compared;
    item.comparedDigest = item.decision.comparedDigest;
    if (item.decision.awaitsDigest) {
      item.read = reader_.Submit(item.compared, item.decision.identity.size);
    }
  }
  pending_.push_back(std::move(item));
}

std::optional<DecisionInputs::Staged> PassWalk::StagedFor(const std::string& target) {
  std::string upcoming = commit_.Upcoming(target);
  if (upcoming == target) return std::nullopt;
  digests_.ReadOther();
  std::string digest = DigestOf(md5_, upcoming);
  return Staged{std::move(upcoming), std::move(digest)};
}

std::string PassWalk::Vouched(const std::string& localPath,
                              const platform::FileIdentity& identity) {
  return digests_.Vouched(localPath, identity);
}

void PassWalk::Relied(const std::string& localPath) { digests_.Relied(localPath); }

void PassWalk::SettleWhileRunning(const EntryJob& job) {
  constexpr std::chrono::milliseconds kLook{10};
  while (settled_ < pending_.size() && pending_[settled_].read && !job.DownloadFinished()) {
    reader_.WaitFor(*pending_[settled_].read, kLook);
    while (settled_ < pending_.size() && Settle(pending_[settled_], false)) ++settled_;
  }
}

bool PassWalk::Settle(Pending& item, bool wait) {
  if (item.read) {
    if (wait) {
      reader_.Wait(*item.read);
    } else if (!reader_.Done(*item.read)) {
      return false;
    }
    const DigestsAhead::FileRead& read = *item.read;
    digests_.Read(item.localPath, read.identity, read.digest, read.steady);
    Conclude(item.decision, *item.entry, programFolder_, read.digest);
    item.comparedDigest = read.digest;
    item.read.reset();
  }
  if (item.decision.action != EntryDecision::Action::Update || item.job) return true;
  if (downloads_ >= config_.downloadsAhead || stall_.ShouldStop()) return false;
  const std::size_t slot = FreeSlot();
  auto job = std::make_shared<EntryJob>(*item.entry, item.decision.target, slot, IndexedFor(item));
  partialsInUse_.insert(PartialStem(job->TargetKeyText()));
  slotBusy_[slot] = true;
  ++downloads_;
  item.job = job;
  workers_->Submit(std::move(job));
  return true;
}

std::optional<IndexedEntry> PassWalk::IndexedFor(const Pending& item) const {
  if (!index_) return std::nullopt;
  const UsableIndex* usable = index_();
  IndexedEntry indexed;
  indexed.strong = strong_;
  if (usable == nullptr) {
    if (!strong_ || !required_) return std::nullopt;
    indexed.refusal = "no usable release index";
    return indexed;
  }
  const IndexEntry* listed = usable->Find(item.manifestPath, item.entry->ExpectedDigest);
  if (listed == nullptr) return indexed;
  indexed.entry = *listed;
  // Only a file that was read has a digest a patch can be chosen by; a missing one has none.
  if (item.comparedDigest.empty() || !PatchesSupported()) return indexed;
  for (const IndexPatch& patch : listed->patches) {
    if (patch.fromMd5 == item.comparedDigest) {
      indexed.patch = patch;
      indexed.oldFile = item.compared;
      break;
    }
  }
  return indexed;
}

std::size_t PassWalk::FreeSlot() const {
  std::size_t slot = 0;
  while (slot + 1 < config_.downloadsAhead && slotBusy_[slot]) ++slot;
  return slot;
}

void PassWalk::Finish(Pending& item) {
  // What an earlier start moved aside while it was in use goes once nothing holds it.
  if (!item.decision.target.empty()) platform::RemoveMovedAside(item.decision.target);
  if (item.job) {
    if (item.job->Finish(view_, commit_, log_)) {
      digests_.Staged(item.localPath, item.job->Entry().ExpectedDigest);
    }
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
