// The file list, walked with the reads of later entries' files and their downloads running
// ahead. Entries are decided ahead of the one on screen (by the path, by the digest cache, or
// by a read of the file on a reader of their own, DigestsAhead), and each one to update becomes
// an EntryJob that a worker downloads under temporary names of its own. What the view and the log
// see is what a walk of one entry after the other shows, in the same order: an entry's lines and
// texts come only once every entry before it is done.
//
// Threads: the walking thread (the startup worker); the downloads run on DownloadsAhead's
// workers.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "digest/Md5Digest.h"
#include "manifest/FileListEntry.h"
#include "manifest/FileListSection.h"
#include "update/DigestCache.h"
#include "update/DigestsAhead.h"
#include "update/DownloadsAhead.h"
#include "update/EntryDecision.h"
#include "update/EntryJob.h"
#include "update/PassConfig.h"
#include "update/PassLog.h"
#include "update/PassStall.h"
#include "update/ReleaseIndexFetch.h"
#include "update/StagedCommit.h"
#include "update/StatusView.h"

namespace update {

// The walk answers the decision's questions from its digest cache and its commit.
class PassWalk : private DecisionInputs {
 public:
  // The walk of the installation in `programFolder` (the current directory), with the limits
  // and worker counts of `config`; `digests` knows the files whose digest a read need not
  // take again, and every download reports to `stall`, which may end them all. All of them
  // must outlive the walk.
  // `index`, when the manifest names a release index, gives it (fetched at the first call, on
  // the walk's thread, once a file must be downloaded) or null when it turned out unusable. A
  // usable index offers patches and, with `strong`, holds every installed file to its size and
  // SHA-256 (EntryJob.h); an unusable one, with `strong` and `required`, lets no file be
  // installed.
  PassWalk(const PassConfig& config, const std::string& programFolder, StatusView& view,
           StagedCommit& commit, DigestCache& digests, PassLog& log, PassStall& stall,
           std::function<const UsableIndex*()> index = {}, bool strong = false,
           bool required = false);
  // Ends the downloads still running and removes what they wrote (after an exception only).
  ~PassWalk() override;

  PassWalk(const PassWalk&) = delete;
  PassWalk& operator=(const PassWalk&) = delete;

  // Walks `section` (positioned after its begin marker) to its end. False when the pass gave
  // up before it: entries were left for the next start.
  bool Run(FileListSection& section);

  // The stems of the kept downloads (PartialDownload.h) of every entry the walk downloaded:
  // after a whole walk, no other kept download is of use.
  const std::unordered_set<std::string>& PartialsInUse() const { return partialsInUse_; }

 private:
  // One line of the list, waiting for its turn on screen and in the log.
  struct Pending {
    EntryDecision decision;
    std::string localPath;
    std::shared_ptr<EntryJob> job;  // for a download
    bool isPassedOver = false;      // a line that is no entry
    std::string passedOver;         // and why
    // An entry that may still be downloaded: the entry itself, and its target as TargetKey
    // gives it; while its file is being read, that read.
    std::optional<FileListEntry> entry;
    std::string targetKey;
    std::shared_ptr<const DigestsAhead::FileRead> read;
    // The entry's path as the manifest has it, which the index lists it by (with an index
    // only); and the file compared with the entry and its digest, which a patch on offer
    // would apply to.
    std::string manifestPath;
    std::string compared;
    std::string comparedDigest;
  };

  // What the index says of `item`'s entry, for its job.
  std::optional<IndexedEntry> IndexedFor(const Pending& item) const;

  // Whether `entry`'s target may be written by a download still running: the target of an
  // entry before it, or one of the pass's own temporaries.
  // `key` is left as the entry's target key for Decide, and `target` as the path it was
  // made of (empty when the path is no name).
  bool SharesATarget(const FileListEntry& entry, std::string& target, std::string& key) const;
  // Decides what can be decided at once (DecideEntry); a target whose digest the decision
  // awaits goes to be read ahead, and Settle concludes once its digest is in. `overridden`:
  // a later entry names the same file (LaterEntries.h).
  // `target` and its `key` as SharesATarget made them, when they are at hand.
  void Decide(const FileListEntry& entry, bool overridden, const std::string& target = {},
              std::string key = {});
  // DecisionInputs: what the pass has staged (read here, on the walking thread), and the
  // digest cache's records.
  std::optional<Staged> StagedFor(const std::string& target) override;
  std::string Vouched(const std::string& localPath,
                      const platform::FileIdentity& identity) override;
  void Relied(const std::string& localPath) override;
  // Takes in the digest of an entry's file and starts its download when it needs one. False,
  // with nothing done, when that must wait: for a read still running (unless `wait`), or for
  // a free download slot. Entries are settled in list order, so the one on screen always
  // finds a slot: every slot taken is an earlier entry's.
  bool Settle(Pending& item, bool wait);
  // While the download of `job` (the one on screen) runs, reads ahead that end still start
  // their entries' downloads: that download may itself wait on a later one (a server
  // answering in its own order), and reads that are over must not wait for it.
  void SettleWhileRunning(const EntryJob& job);
  std::size_t FreeSlot() const;
  // Logs the entry, or finishes its download, and clears what an earlier start moved aside
  // at its target.
  void Finish(Pending& item);
  // pendingTargets_ without `item`'s target, as it leaves pending_.
  void ForgetTarget(const Pending& item);
  // Takes the entries of pending_ from `first` on out of it, and their targets with them.
  void DropPending(std::size_t first);

  const PassConfig& config_;
  const std::string& programFolder_;
  StatusView& view_;
  StagedCommit& commit_;
  DigestCache& digests_;
  PassLog& log_;
  PassStall& stall_;
  const std::function<const UsableIndex*()> index_;
  const bool strong_;
  const bool required_;
  digest::Md5Digest md5_;
  std::deque<Pending> pending_;
  std::size_t settled_ = 0;  // how many of pending_, from the front, Settle has taken
  std::vector<bool> slotBusy_;
  std::size_t downloads_ = 0;
  // Every temporary name of the pass's downloads, as TargetKey gives it; made once.
  std::unordered_set<std::string> temporaryKeys_;
  // The targets of pending_, as TargetKey gives them, with how many entries there name each:
  // an installation of many thousand files asks this once per entry.
  std::unordered_map<std::string, std::size_t> pendingTargets_;
  std::unordered_set<std::string> partialsInUse_;
  std::unique_ptr<DownloadsAhead> workers_;
  DigestsAhead reader_;
};

}  // namespace update
