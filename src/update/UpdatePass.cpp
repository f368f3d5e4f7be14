#include "update/UpdatePass.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "manifest/FileListSection.h"
#include "manifest/InstallationNames.h"
#include "manifest/ManifestAuthenticity.h"
#include "manifest/ManifestIndexLine.h"
#include "manifest/ManifestResponse.h"
#include "manifest/TextFileReader.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/FileIdentity.h"
#include "platform/FileSystem.h"
#include "platform/InstallationLock.h"
#include "platform/StagedReplace.h"
#include "update/DigestCache.h"
#include "update/EntryJob.h"
#include "update/ExceptionText.h"
#include "update/OwnFileContent.h"
#include "update/PartialDownload.h"
#include "update/PassConfig.h"
#include "update/PassLog.h"
#include "update/PassStall.h"
#include "update/PassStart.h"
#include "update/PassWalk.h"
#include "update/PlantedObjects.h"
#include "update/ProgramFolder.h"
#include "update/ProgressView.h"
#include "update/ReleaseIndexFetch.h"
#include "update/SlotFiles.h"
#include "update/StagedCommit.h"
#include "update/StatusTexts.h"

namespace update {

namespace {

using names::kDigestCache;
using names::kDigestCacheTemporary;
using names::kStagedJournal;
using names::kStoredManifest;
using names::kStoredManifestTemporary;

}  // namespace

namespace {

// Why a launcher with keys takes `response` for no more than an unreachable server, or empty
// when its expiry (if any) is still ahead.
std::string ExpiryRefusal(std::string_view response, std::int64_t now) {
  std::int64_t expires = 0;
  const OptionalLine line = ParseExpiry(response, expires);
  if (line == OptionalLine::Absent) return {};
  if (line != OptionalLine::Ok) return DescribeOptionalLine(line, kExpiryTag);
  if (now < expires) return {};
  // The moment as the line writes it: "<!-- merovel-expires: 2026-12-16T20:15:03Z -->".
  std::string moment = ExpiryLine(expires);
  const std::size_t from = moment.find(kExpiryTag);
  const std::size_t end = moment.find(" -->");
  if (from != std::string::npos && end != std::string::npos && end > from) {
    moment = moment.substr(from + kExpiryTag.size() + 1, end - from - kExpiryTag.size() - 1);
  }
  return "the manifest expired at " + moment;
}

// What the log says of the release index.
std::string IndexNote(const UsableIndex& index) {
  switch (index.state()) {
    case UsableIndex::State::Absent:
      return "release index: none named, files held to their MD5 alone";
    case UsableIndex::State::Used:
      return "release index: used, " + std::to_string(index.index().entries.size()) +
             " entries of release " + std::to_string(index.index().release);
    case UsableIndex::State::Named: return "release index: named, not fetched";
    case UsableIndex::State::Unusable: break;
  }
  return "release index: not used: " + index.why();
}

// Fetches a named index on the manifest's transfer, as a download of the pass: watched by the
// pass's stall, its progress on the view, and logged as it begins, so that a start held by a
// slow index shows and tells what it waits for.
void FetchIndex(UsableIndex& index, net::HttpTransfer& transfer, const net::TransferRecord& record,
                PassStall& stall, StatusView& view, PassLog& log) {
  const IndexReference& reference = index.reference();
  log.Note("release index: fetching " + reference.url + ", " + std::to_string(reference.size) +
           " bytes");
  view.SetStatusText(FetchingIndexText());
  ProgressOnView progress(&view);
  transfer.SetWatch(&stall);
  index.Load(transfer, record, &progress);
  transfer.SetWatch(nullptr);
  std::string note = IndexNote(index);
  if (index.state() == UsableIndex::State::Used) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", record.Seconds());
    note += "; " + std::to_string(record.bytes) + " bytes in " + seconds + " s";
  }
  log.Note(note);
}

// Clears whatever is no file at the pass's own names, holds the kept downloads to their bound,
// and removes what a pass that was killed left behind.
void ClearOwnNames(const PassConfig& config, const std::string& programFolder, PassLog& log) {
  // Whatever is no file at the pass's own names goes first, so that no read or write of them
  // can hang, lead elsewhere or fail for good.
  std::vector<std::string> ownNames = {kStoredManifest, kStoredManifestTemporary, kStagedJournal,
                                       names::kDigestCache, names::kDigestCacheTemporary};
  for (std::size_t slot = 0; slot < config.downloadsAhead; ++slot) {
    const SlotFiles files(slot);
    for (const std::string* name : files.All()) ownNames.push_back(*name);
  }
  ClearPlantedObjects(ownNames, log);
  // Before any download continues one: what earlier starts kept may hold the disk below the
  // reserve, and what is planted among them is never read.
  BoundPartials(config.limits.freeSpaceReserve, log);
  // Temporaries a pass that was killed left behind; this pass may not reuse every name. What
  // such a pass staged before its commit is of no use any more either: its targets are old or
  // new, and this pass fetches again whatever is still old.
  for (std::size_t slot = 0; slot < config.downloadsAhead; ++slot) RemoveSlotFiles(slot);
  platform::RemoveFile(kStoredManifestTemporary);
  platform::RemoveMovedAside(kStoredManifest);  // replaced while the main program read it
  StagedCommit::RemoveLeftovers(kStagedJournal, programFolder);
}

// Walks the file list in `section`, fetching the index on demand with `transfer`, commits what
// the walk staged and leaves the pass's own files as the next start expects them.
void WalkAndCommit(const PassConfig& config, const std::string& programFolder, StatusView& view,
                   PassLog& log, FileListSection& section, UsableIndex& index,
                   net::HttpTransfer& transfer, net::TransferRecord& record, bool keyed) {
  StagedCommit commit(kStagedJournal);
  PassStall stall(config.limits.passStallMs);
  DigestCache digests(programFolder, config.schedule, [&config] { return config.UtcNow(); });
  digests.Begin();
  std::function<const UsableIndex*()> indexOnDemand;
  if (index.state() != UsableIndex::State::Absent) {
    indexOnDemand = [&]() -> const UsableIndex* {
      if (index.state() == UsableIndex::State::Named) {
        FetchIndex(index, transfer, record, stall, view, log);
      }
      return index.state() == UsableIndex::State::Used ? &index : nullptr;
    };
  }
  // With keys, a manifest that names an index has vouched for every file's size and SHA-256
  // through it: without that index, the MD5 alone would let anyone on the path switch the
  // stronger check off, so no file is installed.
  const bool required = config.requireIndex || index.state() != UsableIndex::State::Absent;
  PassWalk walk(config, programFolder, view, commit, digests, log, stall, std::move(indexOnDemand),
                keyed, required);
  // Downloads kept from earlier starts for files this whole walk no longer downloaded (the
  // manifest names them no more, or they are current) are of no use; after a walk given up,
  // the entries left over may still want theirs.
  if (walk.Run(section)) PrunePartials(walk.PartialsInUse());
  commit.Commit(log, [&digests](const std::string& localPath, const std::string& target) {
    digests.Committed(localPath, target);
  });
  digests.Finish(log);
  // An entry may have named one of the downloads' own files; the pass leaves none behind.
  for (std::size_t slot = 0; slot < config.downloadsAhead; ++slot) RemoveSlotFiles(slot);
  // What this pass's broken downloads kept, judged with the commit's space given back.
  BoundPartials(config.limits.freeSpaceReserve, log);
}

// Fetches the manifest and judges it; false, logged, when it is not to be used: the
// installation then stays as it is, and so does its stored manifest.
bool FetchUsableManifest(const PassConfig& config, net::HttpTransfer& transfer,
                         const net::TransferRecord& record, PassLog& log, std::string& response) {
  const std::string& manifestUrl = config.manifestUrl;
  // A transfer that failed part-way may still hold the marker; storing it would hand the main
  // program a manifest the server never sent.
  if (const net::TransferResult fetched = transfer.FetchText(manifestUrl, response);
      !fetched.Ok()) {
    log.Manifest(manifestUrl, record,
                 "not used: " + TransferFailure(record, "the text", fetched.reason));
    return false;
  }
  if (!IsAcceptedResponse(response)) {
    log.Manifest(manifestUrl, record, ManifestVerdict(response));
    return false;
  }
  if (!IsAuthenticResponse(response, kStoredManifest, config.manifestKeys)) {
    log.Manifest(manifestUrl, record,
                 "not used: no valid signature by a built-in key, or an older release");
    return false;
  }
  // A signed manifest replayed after its time is taken like no answer at all: the installation
  // stays as it is, and so does its stored manifest.
  if (!config.manifestKeys.empty()) {
    if (const std::string expired = ExpiryRefusal(response, config.UtcNow()); !expired.empty()) {
      log.Manifest(manifestUrl, record, "not used: " + expired);
      return false;
    }
  }
  return true;
}

// Stores the accepted manifest for the main program; false, logged, when the pass cannot go on
// with it.
bool KeepManifest(const PassConfig& config, const net::TransferRecord& manifestRecord,
                  const std::string& response, const UsableIndex& index, bool keyed, PassLog& log) {
  const std::string& manifestUrl = config.manifestUrl;
  if (keyed && config.requireIndex && index.state() != UsableIndex::State::Named) {
    log.Manifest(manifestUrl, manifestRecord, "not used: no usable release index");
    log.Note(IndexNote(index));
    return false;
  }
  // Replaced whole, so a crash or a full disk never leaves the main program half a manifest;
  // and only when it changed: most starts fetch the manifest they stored last time, and
  // writing it again would make every one of them wait for the disk.
  if (!OwnFileHolds(kStoredManifest, response) &&
      !platform::WriteFileReplace(kStoredManifest, response, kStoredManifestTemporary)) {
    log.Manifest(manifestUrl, manifestRecord,
                 "accepted, but " + std::string(kStoredManifest) +
                     " cannot be written: " + platform::LastErrorText());
    return false;
  }
  log.Manifest(manifestUrl, manifestRecord, "accepted");
  // Without keys, a manifest that names no index is logged as before there were any; with
  // them, its absence says how much the signature vouches for. A named index is told of when
  // it is fetched.
  if (index.state() == UsableIndex::State::Unusable ||
      (keyed && index.state() == UsableIndex::State::Absent)) {
    log.Note(IndexNote(index));
  }
  return true;
}

// The pass itself; RunUpdatePass is its boundary.
void Pass(const PassConfig& config, const std::string& programFolder, StatusView& view,
          PassLog& log) {
  net::TransferRecord record;
  const std::unique_ptr<net::HttpTransfer> made =
      config.MakeTransfer(record, TransferFor::Manifest);
  net::HttpTransfer& transfer = *made;
  CreateDirectoryChain(programFolder + names::kDataFolder + "\\");
  // Held to the end of the pass. Without it (another pass still running, or a data folder we
  // cannot write, where the manifest could not be stored either) there is no pass.
  platform::InstallationLock lock;
  if (!BeginPass(lock, config, log)) return;
  ClearOwnNames(config, programFolder, log);

  std::string response;
  if (!FetchUsableManifest(config, transfer, record, log, response)) return;
  const bool keyed = !config.manifestKeys.empty();
  // With keys, the manifest's signature verified above, and with it the index line. The
  // manifest's own transfer fetches the index, once a file must be downloaded; the log still
  // tells of the manifest's.
  const net::TransferRecord manifestRecord = record;
  UsableIndex index = UsableIndex::Named(response);
  if (!KeepManifest(config, manifestRecord, response, index, keyed, log)) return;
  // The walk reads the text just stored, from memory: moved into the reader, so a large
  // manifest is held once.
  TextFileReader reader;
  reader.LoadText(std::move(response));
  FileListSection section(reader);
  if (!section.FindBegin()) {
    log.Note("the manifest has no file list: nothing to check");
    return;
  }

  WalkAndCommit(config, programFolder, view, log, section, index, transfer, record, keyed);
}

}  // namespace

void RunUpdatePass(const PassConfig& config, const std::string& programFolder, StatusView& view,
                   PassLog* passLog) {
  PassLog silent;
  PassLog& log = passLog != nullptr ? *passLog : silent;
  // The one catch of the walking thread. Whatever escapes the pass (no memory, a file-layer
  // exception, a status view that throws) ends it here, like a pass killed at that point: the
  // targets are old or new, never half written; what it staged is removed by the next pass,
  // which tries again; and the start goes on to the main program.
  try {
    Pass(config, programFolder, view, log);
  } catch (...) {
    try {
      log.Note("the pass ended early: " + DescribeException(std::current_exception()) +
               "; the next start tries again");
    } catch (...) {
      // No memory for the line: the log loses it, the start goes on.
    }
  }
}

std::string ManifestUrl(const std::string& host, const std::string& scheme) {
  char url[512];
  std::snprintf(url, sizeof url, "%s://%s/qtpd/main.asp?flag=u&Ver=%d", scheme.c_str(),
                host.c_str(), 201);
  return url;
}

}  // namespace update
