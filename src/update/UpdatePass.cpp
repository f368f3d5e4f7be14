#include "update/UpdatePass.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/InstallationLock.h"
#include "platform/StagedReplace.h"
#include "res/Texts.h"
#include "update/BuiltInValues.h"
#include "update/DigestCache.h"
#include "update/DigestsAhead.h"
#include "update/DownloadsAhead.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/InstallationNames.h"
#include "update/ManifestAuthenticity.h"
#include "update/ManifestResponse.h"
#include "update/PassLog.h"
#include "update/PassStall.h"
#include "update/PassStart.h"
#include "update/PlantedObjects.h"
#include "update/ProgramFolder.h"
#include "update/RecordedProgress.h"
#include "update/StagedCommit.h"
#include "update/TextFileReader.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

namespace {

using names::kDigestCache;
using names::kDigestCacheTemporary;
using names::kDownloadStem;
using names::kStagedJournal;
using names::kStoredManifest;
using names::kStoredManifestTemporary;
using names::kUnpackedStem;

// How long a second launcher waits for the pass of the first before it starts the main program
// without a pass of its own. Long enough for a large release on a slow line; the first pass is
// itself bounded by the transfer limits, so the wait normally ends well before this.
constexpr std::int64_t kOtherPassWaitMilliseconds = 10 * 60 * 1000;

// One entry's download, made on a worker ahead of the walk: the file downloaded (and unpacked)
// under the job's own temporary names, and its digest. Nothing is installed here.
struct EntryDownload {
  FileListEntry entry;
  std::string target;
  std::string targetKey;         // TargetKey(target), for the walk's comparisons
  std::size_t slot = 0;          // which of the pass's temporary names are the job's
  std::string downloadFile;      // data\data_tmp*.dat
  std::string unpackedFile;      // data\data_unz*.dat
  RecordedProgress progress;
  // Valid once the progress has finished.
  std::int32_t result = net::TransferFailed;
  std::optional<std::string> resultPath;  // the file to install; none when nothing unpacked
  std::string got;                        // its digest
  std::string unpackFailure;              // why the unpacking failed, if it did
  net::TransferRecord record;             // what the worker's client saw of the transfer
  std::string limitReason;
};

// Workers, so downloads running at once, each with its connection: enough to hide the round
// trips of small files on a slow line; few enough that their buffers stay well inside the
// launcher's memory bound.
constexpr std::size_t kWorkers = 4;
// Downloads handed out ahead of the walk at the most, the one on screen included. More than
// the workers, so that they go on while the walk installs a finished one; each waits on disk
// under its own temporary names.
constexpr std::size_t kDownloadsAhead = 8;
// Entries decided ahead of the one on screen at the most (current ones cost a line each).
constexpr std::size_t kEntriesAhead = 256;

// The temporary names of slot `slot`: slot 0 has the names a single download always had.
std::string SlotName(const char* stem, std::size_t slot) {
  return slot == 0 ? std::string(stem) + ".dat" : stem + std::to_string(slot) + ".dat";
}

void RemoveSlotFiles(std::size_t slot) {
  platform::RemoveFile(SlotName(kDownloadStem, slot));
  platform::RemoveFile(SlotName(kUnpackedStem, slot));
}

// The worker's part of an entry: the download, the unpacking and the digest. Never throws.
void DownloadEntry(EntryDownload& job, net::HttpTransfer& transfer,
                   const net::TransferRecord& record) {
  try {
    digest::Md5Digest md5;
    // Whatever sits under the temporaries' names (a link planted there included) goes first,
    // so that the download and the unpacking write new files of their own.
    platform::RemoveFile(job.downloadFile);
    digest::Md5Context written;
    job.result = transfer.DownloadToFile(job.entry.Url, job.downloadFile, job.progress, &written);
    if (job.result == net::TransferOk) {
      job.resultPath = job.downloadFile;
      if (IsZipUrl(job.entry.Url)) {
        platform::RemoveFile(job.unpackedFile);
        int unpacked = 1;
        job.resultPath = zip::ExtractFirstEntryAs(job.downloadFile, job.unpackedFile, &unpacked,
                                                  &job.unpackFailure, &written);
        // An unpacking that stopped part-way leaves a file whose bytes the digest may not have
        // seen all of; that file is read again, as it stands.
        if (job.resultPath && unpacked == 0) md5.FinalHex(written, job.got);
        if (job.resultPath && unpacked != 0) job.got = DigestOf(md5, *job.resultPath);
      } else {
        md5.FinalHex(written, job.got);
      }
    } else {
      job.limitReason = transfer.LimitReason();
    }
  } catch (...) {
    job.result = net::TransferFailed;
    job.resultPath.reset();
  }
  job.record = record;
  job.progress.Finish();
}

// The walk's part of an entry, in file-list order: shows it, follows its download's progress,
// and installs the file if its own digest matched. Every failure leaves the target as it was;
// the next start finds its digest still different and tries again. Only the target and the
// job's own temporaries are ever written or deleted. True when the file was staged.
bool FinishEntry(EntryDownload& job, app::StatusView& view, StagedCommit& commit,
                 PassLog& log) {
  bool staged = false;
  const FileListEntry& entry = job.entry;
  char status[512];
  std::snprintf(status, sizeof status, texts::kUpdatingFile, entry.LocalPath.c_str());
  view.SetStatusText(status);
  job.progress.ShowOn(view);
  if (job.result == net::TransferOk) {
    if (!job.resultPath) {
      // Nothing unpacked: nothing to check, install or delete.
      log.Failed(entry.LocalPath, job.unpackFailure.empty()
                                      ? "the download is not an archive that can be unpacked"
                                      : "cannot unpack: " + job.unpackFailure);
    } else {
      if (job.got != entry.ExpectedDigest) {
        // A file cut short by a failed unpacking differs by that failure, which is the cause.
        log.Failed(entry.LocalPath, job.unpackFailure.empty()
                                        ? DigestMismatch(entry.ExpectedDigest, job.got)
                                        : "cannot unpack: " + job.unpackFailure);
      } else {
        // Folders appear only for a file that is really installed.
        CreateDirectoryChain(job.target);
        // Staged beside the target and moved over it by the commit after the walk, which
        // logs the entry once it knows what came of it.
        std::string reason;
        staged = commit.Stage(*job.resultPath, job.target, entry.LocalPath, job.record, reason);
        if (!staged) log.Failed(entry.LocalPath, reason);
      }
      // The download itself goes below, once for either case.
      if (*job.resultPath != job.downloadFile) platform::RemoveFile(*job.resultPath);
    }
  } else {
    log.Failed(entry.LocalPath,
               TransferFailure(job.record, job.downloadFile, job.limitReason));
  }
  platform::RemoveFile(job.downloadFile);
  return staged;
}

// A target as the walk compares them, so that two spellings of one file (either separator,
// either case) count as the same.
std::string TargetKey(const std::string& target) {
  std::string key = target;
  for (char& c : key) {
    if (c == '\\') c = '/';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

// The file list, walked with the reads of later entries' files and their downloads running
// ahead. What the view and the log see is what a walk of one entry after the other shows, in
// the same order: an entry's lines and texts come only once every entry before it is done.
class Walk {
 public:
  Walk(const std::string& programFolder, app::StatusView& view, StagedCommit& commit,
       DigestCache& digests, PassLog& log, PassStall& stall)
      : programFolder_(programFolder),
        view_(view),
        commit_(commit),
        digests_(digests),
        log_(log),
        stall_(stall),
        workers_(std::make_unique<DownloadsAhead>(kWorkers, &stall)) {
    for (std::size_t slot = 0; slot < kDownloadsAhead; ++slot) {
      for (const char* stem : {kDownloadStem, kUnpackedStem}) {
        temporaryKeys_.push_back(TargetKey(programFolder_ + SlotName(stem, slot)));
      }
    }
  }

  // Ends the downloads still running and removes what they wrote (after an exception only).
  ~Walk() {
    for (Pending& item : pending_) {
      if (item.job) item.job->progress.Abandon();
    }
    workers_.reset();
    for (Pending& item : pending_) {
      if (item.job) RemoveSlotFiles(item.job->slot);
    }
  }

  void Run(FileListSection& section) {
    FileListEntry entry;
    std::optional<FileListEntry> held;
    bool ended = false;
    bool gaveUp = false;
    bool leftOver = false;
    for (;;) {
      if (!gaveUp && stall_.ShouldStop()) {
        // The downloads running end by themselves; no later entry is looked at, and none
        // whose download has not begun: those read ahead are left as if never reached.
        leftOver = !ended || held || settled_ < pending_.size();
        ended = gaveUp = true;
        held.reset();
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(settled_), pending_.end());
      }
      while (!ended && !held && pending_.size() < kEntriesAhead) {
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
        } else if (SharesATarget(entry)) {
          // Decided only once the entries before it are done: the file it compares may be one
          // of theirs, staged by then.
          held = entry;
        } else {
          Decide(entry);
        }
      }
      while (settled_ < pending_.size() && Settle(pending_[settled_], false)) ++settled_;
      if (pending_.empty()) {
        if (held) {
          Decide(*held);
          held.reset();
          continue;
        }
        if (ended) {
          if (leftOver) {
            log_.Note(stall_.Why() + ": the rest of the file list is left for the next start");
          }
          return;
        }
        continue;
      }
      if (settled_ == 0) {
        // Only a pass given up meanwhile keeps the entry on screen from its download.
        if (!Settle(pending_.front(), true)) continue;
        settled_ = 1;
      }
      if (pending_.front().job) SettleWhileRunning(pending_.front().job->progress);
      Finish(pending_.front());
      pending_.pop_front();
      --settled_;
    }
  }

 private:
  struct Pending {
    EntryDecision decision;
    std::string localPath;
    std::shared_ptr<EntryDownload> job;  // for a download
    bool isPassedOver = false;           // a line that is no entry
    std::string passedOver;              // and why
    // An entry that may still be downloaded: the entry itself, and its target as TargetKey
    // gives it; while its file is being read, that read.
    std::optional<FileListEntry> entry;
    std::string targetKey;
    std::shared_ptr<const DigestsAhead::FileRead> read;
  };

  bool SharesATarget(const FileListEntry& entry) const {
    std::string name;
    if (!LocalFileName(entry.LocalPath, name)) return false;  // skipped, whatever came before
    const std::string key = TargetKey(programFolder_ + name);
    for (const Pending& item : pending_) {
      if (!item.targetKey.empty() && item.targetKey == key) return true;
    }
    // The pass's own temporaries are written while the file would be compared.
    for (const std::string& temporary : temporaryKeys_) {
      if (temporary == key) return true;
    }
    return false;
  }

  // Decides what can be decided at once: by the path, by the digest cache, or for a target
  // that is missing or no file; otherwise the target goes to be read ahead, and Settle
  // decides once its digest is in.
  void Decide(const FileListEntry& entry) {
    Pending item;
    item.decision = DecideByPath(entry, programFolder_);
    // What an earlier start moved aside while it was in use goes once nothing holds it.
    if (!item.decision.target.empty()) platform::RemoveMovedAside(item.decision.target);
    // From here on the entry goes by its file name, in the log and in the window.
    item.localPath = item.decision.localPath;
    if (item.decision.action != EntryDecision::Action::Skip) {
      item.entry = entry;
      item.entry->LocalPath = item.localPath;
      item.targetKey = TargetKey(item.decision.target);
      // A file listed before this one and already done is judged by what the pass staged
      // for it.
      const std::string compared = commit_.Upcoming(item.decision.target);
      platform::FileIdentity identity;
      if (compared != item.decision.target) {
        digests_.ReadOther();
        DecideByDigest(item.decision, entry, programFolder_, DigestOf(md5_, compared));
      } else if (!platform::IdentityOfFile(compared, identity)) {
        DecideByDigest(item.decision, entry, programFolder_, {});
      } else if (digests_.IsCurrent(item.localPath, identity, entry.ExpectedDigest)) {
        item.decision.action = EntryDecision::Action::Current;
      } else {
        item.read = reader_.Submit(compared, identity.size);
      }
    }
    pending_.push_back(std::move(item));
  }

  // While the download on screen runs, reads ahead that end still start their entries'
  // downloads: that download may itself wait on a later one (a server answering in its own
  // order), and reads that are over must not wait for it.
  void SettleWhileRunning(const RecordedProgress& progress) {
    constexpr std::chrono::milliseconds kLook{10};
    while (settled_ < pending_.size() && pending_[settled_].read && !progress.Finished()) {
      reader_.WaitFor(*pending_[settled_].read, kLook);
      while (settled_ < pending_.size() && Settle(pending_[settled_], false)) ++settled_;
    }
  }

  // Takes in the digest of an entry's file and starts its download when it needs one. False,
  // with nothing done, when that must wait: for a read still running (unless `wait`), or for
  // a free download slot. Entries are settled in list order, so the one on screen always
  // finds a slot: every slot taken is an earlier entry's.
  bool Settle(Pending& item, bool wait) {
    if (item.read) {
      if (wait) {
        reader_.Wait(*item.read);
      } else if (!reader_.Done(*item.read)) {
        return false;
      }
      const DigestsAhead::FileRead& read = *item.read;
      digests_.Read(item.localPath, read.identity, read.digest, read.steady);
      DecideByDigest(item.decision, *item.entry, programFolder_, read.digest);
      item.read.reset();
    }
    if (item.decision.action != EntryDecision::Action::Update || item.job) return true;
    if (downloads_ >= kDownloadsAhead || stall_.ShouldStop()) return false;
    auto job = std::make_shared<EntryDownload>();
    job->entry = *item.entry;
    job->target = item.decision.target;
    job->targetKey = item.targetKey;
    job->slot = FreeSlot();
    job->downloadFile = SlotName(kDownloadStem, job->slot);
    job->unpackedFile = SlotName(kUnpackedStem, job->slot);
    slotBusy_[job->slot] = true;
    ++downloads_;
    item.job = job;
    workers_->Submit([job](net::HttpTransfer& transfer, const net::TransferRecord& record) {
      DownloadEntry(*job, transfer, record);
    });
    return true;
  }

  std::size_t FreeSlot() const {
    std::size_t slot = 0;
    while (slot + 1 < kDownloadsAhead && slotBusy_[slot]) ++slot;
    return slot;
  }

  void Finish(Pending& item) {
    if (item.job) {
      if (FinishEntry(*item.job, view_, commit_, log_)) {
        digests_.Staged(item.localPath, item.job->entry.ExpectedDigest);
      }
      slotBusy_[item.job->slot] = false;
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

  const std::string& programFolder_;
  app::StatusView& view_;
  StagedCommit& commit_;
  DigestCache& digests_;
  PassLog& log_;
  PassStall& stall_;
  digest::Md5Digest md5_;
  std::deque<Pending> pending_;
  std::size_t settled_ = 0;  // how many of pending_, from the front, Settle has taken
  bool slotBusy_[kDownloadsAhead] = {};
  std::size_t downloads_ = 0;
  // Every temporary name of the pass's downloads, as TargetKey gives it; made once.
  std::vector<std::string> temporaryKeys_;
  std::unique_ptr<DownloadsAhead> workers_;
  DigestsAhead reader_;
};

}  // namespace

int RunUpdatePassFrom(const std::string& manifestUrl, const std::string& programFolder,
                      app::StatusView& view, PassLog* passLog,
                      const VerificationSchedule& schedule) {
  PassLog silent;
  PassLog& log = passLog != nullptr ? *passLog : silent;
  net::TransferRecord record;
  net::HttpTransfer transfer(
      net::ObserveHttpClient(net::CreateHttpClient(net::kManifestTimeouts), record),
      builtin::TransferLimits());
  CreateDirectoryChain(programFolder + "data\\");
  // Held to the end of the pass. Without it (another pass still running, or a data folder we
  // cannot write, where the manifest could not be stored either) there is no pass.
  platform::InstallationLock lock;
  if (!BeginPass(lock, manifestUrl, kOtherPassWaitMilliseconds, log)) return 0;
  // Whatever is no file at the pass's own names goes first, so that no read or write of them
  // can hang, lead elsewhere or fail for good.
  std::vector<std::string> ownNames = {kStoredManifest, kStoredManifestTemporary, kStagedJournal,
                                       kDigestCache, kDigestCacheTemporary};
  for (std::size_t slot = 0; slot < kDownloadsAhead; ++slot) {
    ownNames.push_back(SlotName(kDownloadStem, slot));
    ownNames.push_back(SlotName(kUnpackedStem, slot));
  }
  ClearPlantedObjects(ownNames, log);
  // Temporaries a pass that was killed left behind; this pass may not reuse every name. What
  // such a pass staged before its commit is of no use any more either: its targets are old or
  // new, and this pass fetches again whatever is still old.
  for (std::size_t slot = 0; slot < kDownloadsAhead; ++slot) RemoveSlotFiles(slot);
  platform::RemoveFile(kStoredManifestTemporary);
  platform::RemoveMovedAside(kStoredManifest);  // replaced while the main program read it
  StagedCommit::RemoveLeftovers(kStagedJournal, programFolder);

  std::string response;
  // A transfer that failed part-way may still hold the marker; storing it would hand the main
  // program a manifest the server never sent.
  if (transfer.FetchText(manifestUrl, response) != net::TransferOk) {
    log.Manifest(manifestUrl, record, "not used: " + TransferFailure(record, "the text", transfer.LimitReason()));
    return 0;
  }
  if (!IsAcceptedResponse(response)) {
    log.Manifest(manifestUrl, record, ManifestVerdict(response));
    return 0;
  }
  if (!IsAuthenticResponse(response, kStoredManifest, builtin::ManifestKeys())) {
    log.Manifest(manifestUrl, record,
                 "not used: no valid signature by a built-in key, or an older release");
    return 0;
  }
  // Replaced whole, so a crash or a full disk never leaves the main program half a manifest.
  if (!platform::WriteFileReplace(kStoredManifest, response, kStoredManifestTemporary)) {
    log.Manifest(manifestUrl, record, "accepted, but data\\main.htm cannot be written: " +
                                          platform::LastErrorText());
    return 0;
  }
  log.Manifest(manifestUrl, record, "accepted");
  // The walk reads the text just stored, from memory: moved into the reader, so a large
  // manifest is held once.
  TextFileReader reader;
  reader.LoadText(std::move(response));
  FileListSection section(reader);
  if (!section.FindBegin()) {
    log.Note("the manifest has no file list: nothing to check");
    return 0;
  }

  StagedCommit commit(kStagedJournal);
  PassStall stall(builtin::TransferLimits().passStallMs);
  DigestCache digests(programFolder, schedule);
  digests.Begin();
  Walk(programFolder, view, commit, digests, log, stall).Run(section);
  commit.Commit(log, [&digests](const std::string& localPath, const std::string& target) {
    digests.Committed(localPath, target);
  });
  digests.Finish(log);
  // An entry may have named one of the downloads' own files; the pass leaves none behind.
  for (std::size_t slot = 0; slot < kDownloadsAhead; ++slot) RemoveSlotFiles(slot);
  return 0;
}

std::string ManifestUrl(const std::string& host, const std::string& scheme) {
  char url[512];
  std::snprintf(url, sizeof url, "%s://%s/qtpd/main.asp?flag=u&Ver=%d", scheme.c_str(),
                host.c_str(), 201);
  return url;
}

int RunUpdatePass(app::StatusView& view, PassLog* log) {
  return RunUpdatePassFrom(ManifestUrl(builtin::UpdateHost(), builtin::UpdateScheme()),
                           GetModuleDir(), view, log);
}

}  // namespace update
