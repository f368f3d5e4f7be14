// One file-list entry to be brought up to date, in two halves. The worker's half (Run) obtains
// its file under the job's own temporary names, ahead of the walk, from its sources
// (EntrySource.h) in a fixed order: a patch on offer, then a download broken off before and
// continued, then the whole download; nothing is installed there. The walk's half (Finish), in
// file-list order, shows the entry and its download's progress, checks the digest and stages the
// file for the commit. The outcome passes from one half to the other through a completion made
// once, so the walk reads nothing the worker is still writing.
//
// Threads: Run or Fail on a worker (DownloadsAhead), the rest on the walking thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <string>

#include "manifest/FileListEntry.h"
#include "manifest/ReleaseIndex.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "update/DownloadsAhead.h"
#include "update/EntrySource.h"
#include "update/PassLog.h"
#include "update/RecordedProgress.h"
#include "update/SlotFiles.h"
#include "update/StagedCommit.h"
#include "update/StatusView.h"

namespace update {

// What the pass's release index says of one entry to be updated.
struct IndexedEntry {
  // The index's line for the entry (same path bytes, same MD5), or none when it lists no such
  // entry.
  std::optional<IndexEntry> entry;
  // The installed file must also have the line's size and SHA-256 (a launcher with keys that
  // verified the index through the signature); an entry the index does not list is then
  // refused without a download.
  bool strong = false;
  // Why an entry the index does not list is refused, when that is not simply so (a launcher
  // that requires an index whose index could not be used).
  std::string refusal;
  // A patch on offer for the file the target holds now, and that file: tried before the
  // whole file, which is fetched in the same job when the patch does not give the file.
  std::optional<IndexPatch> patch;
  std::string oldFile;
};

class EntryJob final : public DownloadsAhead::Job {
 public:
  // `entry`, to be installed at `target`, downloaded under the temporaries of `slot`, with
  // what the pass's release index says of it when the pass uses one.
  EntryJob(FileListEntry entry, std::string target, std::size_t slot,
           std::optional<IndexedEntry> indexed = std::nullopt);

  void Run(net::HttpTransfer& transfer, const net::TransferRecord& record) override;
  void Fail(const std::string& reason) noexcept override;

  // Shows the entry, follows its download's progress until the worker is done, and stages the
  // file if its own digest matched; logs the entry unless it is staged (the commit logs it
  // then). Every failure leaves the target as it was; the next start finds its digest still
  // different and tries again. Only the target and the job's own temporaries are ever written
  // or deleted. True when the file was staged.
  bool Finish(StatusView& view, StagedCommit& commit, PassLog& log);

  // Nobody will show this job's progress: its download is to end soon.
  void Abandon() { progress_.Abandon(); }
  // Whether the worker's half is over.
  bool DownloadFinished() const { return progress_.Finished(); }
  const FileListEntry& Entry() const { return entry_; }

  const std::string& TargetKeyText() const { return targetKey_; }
  std::size_t Slot() const { return slot_; }

 private:
  // What the worker's half came to.
  struct Outcome {
    Candidate candidate;
    std::string notes;           // what came of each source tried, for the log
    net::TransferRecord record;  // what the worker's client saw of the transfer
    std::string failure;         // why the work could not be done at all
  };

  // The terms every source and the check hold the file to.
  EntryTerms Terms() const;
  // The file from the sources after the patch: the download kept, then the whole one.
  Candidate Download(const SourceContext& context, std::string& notes);
  // Hands `outcome` to the walk; the first call counts.
  void Complete(Outcome outcome) noexcept;
  // Checks the candidate and stages it; false, logged, when it is not the file or cannot be
  // staged.
  bool Install(const Outcome& outcome, StagedCommit& commit, PassLog& log);

  const FileListEntry entry_;
  const std::string target_;
  const std::string targetKey_;  // TargetKey(target), for the walk's comparisons
  const std::size_t slot_;
  const std::optional<IndexedEntry> indexed_;
  const SlotFiles slotFiles_;
  RecordedProgress progress_;
  std::promise<Outcome> completion_;
  std::future<Outcome> outcome_ = completion_.get_future();
  bool completed_ = false;  // the worker's side only
};

}  // namespace update
