#include "update/UpdatePass.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "net/TransferRecord.h"
#include "platform/FileSystem.h"
#include "platform/InstallationLock.h"
#include "res/Texts.h"
#include "update/BuiltInValues.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestAuthenticity.h"
#include "update/ManifestResponse.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/TextFileReader.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

namespace {

constexpr char kStoredManifest[] = "data\\main.htm";
constexpr char kDownloadFile[] = "data\\data_tmp.dat";
constexpr char kLockFile[] = "data\\launcher.lock";
// How long a second launcher waits for the pass of the first before it starts the main program
// without a pass of its own. Long enough for a large release on a slow line; the first pass is
// itself bounded by the transfer limits, so the wait normally ends well before this.
constexpr std::int64_t kOtherPassWaitMilliseconds = 10 * 60 * 1000;

// The digest text of a file named as the manifest or the pass names it; empty when the file
// cannot be read.
std::string DigestOf(digest::Md5Digest& md5, const std::string& path) {
  std::string text;
  md5.FileMd5Hex(platform::ToNativePath(path), text);
  return text;
}

// Brings one listed file up to date. Every failure leaves the target as it was; the next start
// finds its digest still different and tries again.
// `record` is what `transfer`'s client saw, for the log.
void UpdateEntry(const FileListEntry& entry, const std::string& programFolder,
                 net::HttpTransfer& transfer, digest::Md5Digest& md5, platform::StatusView& view,
                 const net::TransferRecord& record, PassLog& log) {
  if (HasTwoDotComponent(entry.LocalPath)) {
    log.Skipped(entry.LocalPath, "two-dot path");
    return;
  }
  if (DigestOf(md5, entry.LocalPath) == entry.ExpectedDigest) {
    log.Current(entry.LocalPath);
    return;
  }

  const std::string target = programFolder + entry.LocalPath;
  CreateDirectoryChain(target);
  char status[512];
  std::snprintf(status, sizeof status, texts::kUpdatingFile, entry.LocalPath.c_str());
  view.SetStatusText(status);

  if (transfer.DownloadToFile(entry.Url, kDownloadFile, &view, &view) == net::TransferOk) {
    // For an archive the result starts as the URL, which names no local file: if nothing was
    // unpacked, the digest below is empty and nothing is installed or deleted.
    std::string result = kDownloadFile;
    if (IsZipUrl(entry.Url)) {
      result = entry.Url;
      zip::ExtractFirstEntry(kDownloadFile, result);
    }
    if (const std::string got = DigestOf(md5, result); got != entry.ExpectedDigest) {
      log.Failed(entry.LocalPath, DigestMismatch(entry.ExpectedDigest, got));
    } else if (platform::CopyFileReplace(result, target)) {
      log.Updated(entry.LocalPath, record);
    } else {
      log.Failed(entry.LocalPath, "cannot replace: " + platform::LastErrorText());
    }
    platform::RemoveFile(result);
  } else {
    log.Failed(entry.LocalPath, TransferFailure(record, kDownloadFile));
  }
  platform::RemoveFile(kDownloadFile);
}

}  // namespace

int RunUpdatePassFrom(const std::string& manifestUrl, const std::string& programFolder,
                      platform::StatusView& view, PassLog* passLog) {
  PassLog silent;
  PassLog& log = passLog != nullptr ? *passLog : silent;
  net::TransferRecord record;
  net::HttpTransfer transfer(net::ObserveHttpClient(net::CreateHttpClient(), record));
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

  std::string response;
  // A transfer that failed part-way may still hold the marker; storing it would hand the main
  // program a manifest the server never sent.
  if (transfer.FetchText(manifestUrl, response) != net::TransferOk) {
    log.Manifest(manifestUrl, record, "not used: " + TransferFailure(record, "the text"));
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

  TextFileReader reader;
  if (reader.Load(kStoredManifest) != 0) {
    log.Note("data\\main.htm cannot be read back: nothing checked");
    return 0;
  }
  FileListSection section(reader);
  if (!section.FindBegin()) {
    log.Note("the manifest has no file list: nothing to check");
    return 0;
  }

  digest::Md5Digest md5;
  FileListEntry entry;
  for (;;) {
    const FileListSection::Step step = section.Next(entry);
    if (step == FileListSection::Step::End) break;
    // A line that is not three tokens within their capacities is no entry; it is passed over
    // rather than filled up from the entry before it.
    if (step == FileListSection::Step::Entry) {
      UpdateEntry(entry, programFolder, transfer, md5, view, record, log);
    } else {
      log.PassedOver(DescribeEntrySplit(section.LastSplit()));
    }
  }

  // An archive whose first entry is named like the stored manifest unpacks over it, and the
  // unpacked file is deleted after its check: the main program must still find what the
  // server sent.
  std::string stored;
  platform::ReadWholeFile(kStoredManifest, stored);
  if (stored != response) platform::WriteFileReplace(kStoredManifest, response);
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
