#include "update/UpdatePass.h"

#include <cstdint>
#include <cstdio>
#include <optional>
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
// Where an archive's first entry is unpacked, whatever its stored name: a name of the pass's
// own, so that an archive can never overwrite a file of the installation in data\.
constexpr char kUnpackedFile[] = "data\\data_unz.dat";

// The digest text of a regular file; empty when the file is missing or cannot be read, and
// for anything that is not a regular file (a device or a FIFO is never read).
std::string DigestOf(digest::Md5Digest& md5, const std::string& path) {
  std::string text;
  if (!platform::IsRegularFile(path)) return text;
  md5.FileMd5Hex(platform::ToNativePath(path), text);
  return text;
}

// Brings one listed file up to date. Every failure leaves the target as it was; the next start
// finds its digest still different and tries again. Only the target and the pass's own
// temporaries are ever written or deleted. `record` is what `transfer`'s client saw, for the log.
void UpdateEntry(const FileListEntry& entry, const std::string& programFolder,
                 net::HttpTransfer& transfer, digest::Md5Digest& md5, platform::StatusView& view,
                 const net::TransferRecord& record, PassLog& log) {
  if (HasTwoDotComponent(entry.LocalPath)) {
    log.Skipped(entry.LocalPath, "two-dot path");
    return;
  }
  // The file compared is the file replaced: the target itself, never the local path read
  // against some other folder.
  const std::string target = programFolder + entry.LocalPath;
  if (DigestOf(md5, target) == entry.ExpectedDigest) {
    log.Current(entry.LocalPath);
    return;
  }
  // The stored manifest is the main program's copy of what the server sent this start; no
  // entry replaces it.
  if (platform::IsSameFile(target, kStoredManifest)) {
    log.Skipped(entry.LocalPath, "names the stored manifest");
    return;
  }

  char status[512];
  std::snprintf(status, sizeof status, texts::kUpdatingFile, entry.LocalPath.c_str());
  view.SetStatusText(status);

  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the download and the unpacking write new files of their own.
  platform::RemoveFile(kDownloadFile);
  digest::Md5Context written;
  if (transfer.DownloadToFile(entry.Url, kDownloadFile, &view, &written) ==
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
        // Moved, not copied: the verified file itself becomes the target.
        if (platform::MoveFileReplace(*result, target)) {
          log.Updated(entry.LocalPath, record);
        } else {
          log.Failed(entry.LocalPath, "cannot replace: " + platform::LastErrorText());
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
  // The walk reads the stored copy; one copy of a large manifest in memory is enough.
  std::string().swap(response);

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
