// The file list, walked with the downloads of later entries running ahead. Entries are decided
// ahead of the one on screen (DecideEntry), and each one to update becomes an EntryJob that a
// worker downloads under temporary names of its own. What the view and the log see is what a
// walk of one entry after the other shows, in the same order: an entry's lines and texts come
// only once every entry before it is done.
//
// Threads: the walking thread (the startup worker); the downloads run on DownloadsAhead's
// workers.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "digest/Md5Digest.h"
#include "update/DownloadsAhead.h"
#include "update/EntryDecision.h"
#include "update/EntryJob.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/PassConfig.h"
#include "update/PassLog.h"
#include "update/PassStall.h"
#include "update/StagedCommit.h"
#include "update/StatusView.h"

namespace update {

class PassWalk {
 public:
  // The walk of the installation in `programFolder` (the current directory), with the limits
  // and worker counts of `config`; every download reports to `stall`, which may end them all.
  // All of them must outlive the walk.
  PassWalk(const PassConfig& config, const std::string& programFolder, StatusView& view,
           StagedCommit& commit, PassLog& log, PassStall& stall);
  // Ends the downloads still running and removes what they wrote (after an exception only).
  ~PassWalk();

  PassWalk(const PassWalk&) = delete;
  PassWalk& operator=(const PassWalk&) = delete;

  // Walks `section` (positioned after its begin marker) to its end.
  void Run(FileListSection& section);

 private:
  // One line of the list, waiting for its turn on screen and in the log.
  struct Pending {
    EntryDecision decision;
    std::string localPath;
    std::shared_ptr<EntryJob> job;  // for a download
    bool isPassedOver = false;      // a line that is no entry
    std::string passedOver;         // and why
  };

  // Whether `entry`'s target may be written by a download still running: the target of an
  // entry before it, or one of the pass's own temporaries.
  bool SharesATarget(const FileListEntry& entry) const;
  void Decide(const FileListEntry& entry);
  std::size_t FreeSlot() const;
  void Finish(Pending& item);

  const PassConfig& config_;
  const std::string& programFolder_;
  StatusView& view_;
  StagedCommit& commit_;
  PassLog& log_;
  PassStall& stall_;
  digest::Md5Digest md5_;
  std::deque<Pending> pending_;
  std::vector<bool> slotBusy_;
  std::size_t downloads_ = 0;
  // Every temporary name of the pass's downloads, as TargetKey gives it; made once.
  std::vector<std::string> temporaryKeys_;
  std::unique_ptr<DownloadsAhead> workers_;
};

}  // namespace update
