#include "update/UpdatePass.h"

#include <cstdio>
#include <optional>
#include <string>

#include "digest/Md5Digest.h"
#include "net/HttpTransfer.h"
#include "platform/FileSystem.h"
#include "res/Texts.h"
#include "update/BuiltInValues.h"
#include "update/EntryRules.h"
#include "update/FileListEntry.h"
#include "update/FileListSection.h"
#include "update/ManifestResponse.h"
#include "update/ProgramFolder.h"
#include "update/TextFileReader.h"
#include "zip/ExtractFirstEntry.h"

namespace update {

namespace {

constexpr char kStoredManifest[] = "data\\main.htm";
constexpr char kDownloadFile[] = "data\\data_tmp.dat";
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
// temporaries are ever written or deleted.
void UpdateEntry(const FileListEntry& entry, const std::string& programFolder,
                 net::HttpTransfer& transfer, digest::Md5Digest& md5, platform::StatusView& view) {
  if (HasTwoDotComponent(entry.LocalPath)) return;
  // The file compared is the file replaced: the target itself, never the local path read
  // against some other folder.
  const std::string target = programFolder + entry.LocalPath;
  if (DigestOf(md5, target) == entry.ExpectedDigest) return;
  // The stored manifest is the main program's copy of what the server sent this start; no
  // entry replaces it.
  if (platform::IsSameFile(target, kStoredManifest)) return;

  char status[512];
  std::snprintf(status, sizeof status, texts::kUpdatingFile, entry.LocalPath.c_str());
  view.SetStatusText(status);

  // Whatever sits under the temporaries' names (a link planted there included) goes first, so
  // that the download and the unpacking write new files of their own.
  platform::RemoveFile(kDownloadFile);
  if (transfer.DownloadToFile(entry.Url, kDownloadFile, &view, &view) == net::TransferOk) {
    std::optional<std::string> result = std::string(kDownloadFile);
    if (IsZipUrl(entry.Url)) {
      platform::RemoveFile(kUnpackedFile);
      result = zip::ExtractFirstEntryAs(kDownloadFile, kUnpackedFile);
    }
    // Nothing unpacked: nothing to check, install or delete.
    if (result) {
      if (DigestOf(md5, *result) == entry.ExpectedDigest) {
        // Folders appear only for a file that is really installed.
        CreateDirectoryChain(target);
        platform::CopyFileReplace(*result, target);
      }
      platform::RemoveFile(*result);
    }
  }
  platform::RemoveFile(kDownloadFile);
}

}  // namespace

int RunUpdatePassFrom(const std::string& manifestUrl, const std::string& programFolder,
                      platform::StatusView& view) {
  net::HttpTransfer transfer(net::CreateHttpClient(), builtin::TransferLimits());
  CreateDirectoryChain(programFolder + "data\\");

  std::string response;
  // A transfer that failed part-way may still hold the marker; storing it would hand the main
  // program a manifest the server never sent.
  if (transfer.FetchText(manifestUrl, response) != net::TransferOk) return 0;
  if (!IsAcceptedResponse(response)) return 0;
  // Replaced whole, so a crash or a full disk never leaves the main program half a manifest.
  if (!platform::WriteFileReplace(kStoredManifest, response)) return 0;
  // The walk reads the stored copy; one copy of a large manifest in memory is enough.
  std::string().swap(response);

  TextFileReader reader;
  if (reader.Load(kStoredManifest) != 0) return 0;
  FileListSection section(reader);
  if (!section.FindBegin()) return 0;

  digest::Md5Digest md5;
  FileListEntry entry;
  for (;;) {
    const FileListSection::Step step = section.Next(entry);
    if (step == FileListSection::Step::End) break;
    // A line that is not three tokens within their capacities is no entry; it is passed over
    // rather than filled up from the entry before it.
    if (step == FileListSection::Step::Entry) {
      UpdateEntry(entry, programFolder, transfer, md5, view);
    }
  }
  return 0;
}

std::string ManifestUrl(const std::string& host) {
  char url[512];
  std::snprintf(url, sizeof url, "http://%s/qtpd/main.asp?flag=u&Ver=%d", host.c_str(), 201);
  return url;
}

int RunUpdatePass(platform::StatusView& view) {
  return RunUpdatePassFrom(ManifestUrl(builtin::UpdateHost()), GetModuleDir(), view);
}

}  // namespace update
