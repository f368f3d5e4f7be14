#include "update/UpdatePass.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/FileSystem.h"
#include "platform/InstallationLock.h"
#include "res/Texts.h"
#include "update/BuiltInValues.h"
#include "update/EntryDecision.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestAuthenticity.h"
#include "update/ManifestResponse.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/StagedCommit.h"
#include "update/TextFileReader.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

namespace {

constexpr char kStoredManifest[] = "data\\main.htm";
constexpr char kDownloadFile[] = "data\\data_tmp.dat";
constexpr char kLockFile[] = "data\\launcher.lock";
// The staged files of a running pass, one per line; gone once the pass has committed them.
constexpr char kStagedJournal[] = "data\\staged.lst";
// How long a second launcher waits for the pass of the first before it starts the main program
// without a pass of its own. Long enough for a large release on a slow line; the first pass is
// itself bounded by the transfer limits, so the wait normally ends well before this.
constexpr std::int64_t kOtherPassWaitMilliseconds = 10 * 60 * 1000;
// Where an archive's first entry is unpacked, whatever its stored name: a name of the pass's
// own, so that an archive can never overwrite a file of the installation in data\.
constexpr char kUnpackedFile[] = "data\\data_unz.dat";

// Brings one listed file up to date. Every failure leaves the target as it was; the next start
// finds its digest still different and tries again. Only the target and the pass's own
// temporaries are ever written or deleted. `record` is what `transfer`'s client saw, for the log.
void UpdateEntry(const FileListEntry& entry, const std::string& programFolder,
                 net::HttpTransfer& transfer, digest::Md5Digest& md5, platform::StatusView& view,
                 const net::TransferRecord& record, StagedCommit& commit, PassLog& log) {
  const EntryDecision decision = DecideEntry(
      entry, programFolder, md5, [&](const std::string& target) { return commit.Upcoming(target); });
  if (decision.action == EntryDecision::Action::Skip) {
    log.Skipped(entry.LocalPath, decision.skipReason);
    return;
  }
  if (decision.action == EntryDecision::Action::Current) {
    log.Current(entry.LocalPath);
    return;
  }
  const std::string& target = decision.target;

  char status[512];
  std::snprintf(status, sizeof status, texts::kUpdatingFile, entry.LocalPath.c_str());
  view.SetStatusText(status);

  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the download and the unpacking write new files of their own.
  platform::RemoveFile(kDownloadFile);
  digest::Md5Context written;
  if (transfer.DownloadToFile(entry.Url, kDownloadFile, &view, &view, &written) ==
      net::TransferOk) {
    std::optional<std::string> result = std::string(kDownloadFile);
    std::string got;
    if (IsZipUrl(entry.Url)) {
      platform::RemoveFile(kUnpackedFile);
      int unpacked = 1;
      result = zip::ExtractFirstEntryAs(kDownloadFile, kUnpackedFile, &unpacked, nullptr,
                                        &written);
      // An unpacking that stopped part-way leaves a file whose bytes the digest may not have
      // seen all of; that file is read again, as it stands.
      if (result && unpacked == 0) md5.FinalHex(written, got);
      if (result && unpacked != 0) got = DigestOf(md5, *result);
    } else {
      md5.FinalHex(written, got);
    }
    if (!result) {
      // Nothing unpacked: nothing to check, install or delete.
      log.Failed(entry.LocalPath, "the download is not an archive that can be unpacked");
    } else {
      if (got != entry.ExpectedDigest) {
        log.Failed(entry.LocalPath, DigestMismatch(entry.ExpectedDigest, got));
      } else {
        // Folders appear only for a file that is really installed.
        CreateDirectoryChain(target);
        // Staged beside the target and moved over it by the commit after the walk, which
        // logs the entry once it knows what came of it.
        std::string reason;
        if (!commit.Stage(*result, target, entry.LocalPath, record, reason)) {
          log.Failed(entry.LocalPath, reason);
        }
      }
      platform::RemoveFile(*result);
    }
  } else {
    log.Failed(entry.LocalPath, TransferFailure(record, kDownloadFile, transfer.LimitReason()));
  }
  platform::RemoveFile(kDownloadFile);
}

}  // namespace

int RunUpdatePassFrom(const std::string& manifestUrl, const std::string& programFolder,
                      platform::StatusView& view, PassLog* passLog) {
  PassLog silent;
  PassLog& log = passLog != nullptr ? *passLog : silent;
  net::TransferRecord record;
  net::HttpTransfer transfer(net::ObserveHttpClient(net::CreateHttpClient(), record),
                             builtin::TransferLimits());
  CreateDirectoryChain(programFolder + "data\\");
  // Held to the end of the pass. Without it (another pass still running, or a data folder we
  // cannot write, where the manifest could not be stored either) there is no pass.
  platform::InstallationLock lock;
  const bool locked = lock.Acquire(kLockFile, kOtherPassWaitMilliseconds);
  log.Started(manifestUrl);
  if (!locked) {
    log.Note("data\\launcher.lock cannot be taken (another launcher's pass still runs, or the "
             "folder cannot be written): no pass");
    return 0;
  }
  // What a pass killed before its commit staged is of no use any more: its targets are old or
  // new, and this pass fetches again whatever is still old.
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
  if (!platform::WriteFileReplace(kStoredManifest, response)) {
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

  digest::Md5Digest md5;
  StagedCommit commit(kStagedJournal);
  FileListEntry entry;
  for (;;) {
    const FileListSection::Step step = section.Next(entry);
    if (step == FileListSection::Step::End) break;
    // A line that is not three tokens within their capacities is no entry; it is passed over
    // rather than filled up from the entry before it.
    if (step == FileListSection::Step::Entry) {
      UpdateEntry(entry, programFolder, transfer, md5, view, record, commit, log);
    } else {
      log.PassedOver(DescribeEntrySplit(section.LastSplit()));
    }
  }
  commit.Commit(log);
  // An entry may have named the download's own file; the pass leaves none behind.
  platform::RemoveFile(kDownloadFile);
  return 0;
}

std::string ManifestUrl(const std::string& host, const std::string& scheme) {
  char url[512];
  std::snprintf(url, sizeof url, "%s://%s/qtpd/main.asp?flag=u&Ver=%d", scheme.c_str(),
                host.c_str(), 201);
  return url;
}

int RunUpdatePass(platform::StatusView& view, PassLog* log) {
  return RunUpdatePassFrom(ManifestUrl(builtin::UpdateHost(), builtin::UpdateScheme()),
                           GetModuleDir(), view, log);
}

}  // namespace update
