#include "zip/ExtractFirstEntry.h"

#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest/Md5Digest.h"
#include "platform/CFile.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"
#include "platform/WriteRoom.h"
#include "zip/CZipException.h"
#include "zip/ZipEntryInfo.h"
#include "zip/ZipReader.h"

namespace zip {

namespace {

// The copy loop's chunk: a read that returns less ends the entry.
constexpr unsigned kCopyChunk = 10240;

// A name could put the output outside the archive's folder when one of its components is
// exactly "..", or when it starts with a separator while the folder part is empty (the
// target would then be an absolute path).
bool NameLeavesFolder(const std::string& name, const std::string& folder) {
  if (folder.empty() && !name.empty() && platform::IsPathSeparator(name[0])) return true;
  return platform::HasTwoDotComponent(name, platform::ActiveCodePage());
}

// A folder entry has no content to install: its name ends with a separator, or its attributes
// say folder (a Unix mode's type, else the DOS folder bit).
bool IsFolderEntry(const std::string& name, const ZipEntryInfo& info) {
  constexpr std::uint32_t kUnixTypeMask = 0170000;
  constexpr std::uint32_t kUnixFolder = 0040000;
  constexpr std::uint32_t kDosFolder = 0x10;
  if (!name.empty() && platform::IsPathSeparator(name.back())) return true;
  if ((info.versionMadeBy >> 8) == kHostUnix && (info.externalAttributes >> 16) != 0) {
    return ((info.externalAttributes >> 16) & kUnixTypeMask) == kUnixFolder;
  }
  return (info.externalAttributes & kDosFolder) != 0;
}

// "N bytes unpacked, M bytes free" for a failure's text.
std::string RoomText(std::uint64_t size, const platform::WriteRoom& room) {
  return std::to_string(size) + " bytes unpacked, " + std::to_string(room.LastFree()) +
         " bytes free";
}

void SetFailure(std::string* failure, std::string text) {
  if (failure != nullptr) *failure = std::move(text);
}

// Undoes the attributes the stamping applied, keeping the times to the second.
void ClearAttributes(const std::string& outPath, const std::string& targetPath) {
  platform::FileStatus status;
  if (!platform::GetFileStatus(outPath, status)) return;
  if (!platform::SetFileTimes(targetPath, status.modified, status.accessed) ||
      !platform::ApplyFileAttributes(targetPath, 0)) {
    const int error = errno;
    throw platform::CFileException(platform::CFileException::CauseFromErrno(error), error, outPath);
  }
}

// Shared by both forms: without `chosenOutput` the output is the archive's folder plus the
// stored name, created or emptied; with it, that path, which must not exist yet.
std::optional<std::string> Extract(const std::string& archivePath, const std::string* chosenOutput,
                                   int* resultOut, std::string* failure,
                                   digest::Md5Context* written,
                                   std::optional<std::uint64_t> maxSize) {
  digest::Md5Digest md5;
  if (written != nullptr) md5.Init(*written);
  int result = 0;
  std::optional<std::string> outPath;
  try {
    ZipReader reader(archivePath);
    reader.GoToFirstEntry();
    ZipEntryInfo info;
    reader.GetEntryInfo(&info, nullptr, 0);
    std::vector<char> nameBuffer(info.nameLength + 1);
    reader.GetEntryInfo(nullptr, nameBuffer.data(), static_cast<unsigned>(nameBuffer.size()));
    // The name ends at its first zero byte, as a C string would.
    const std::string storedName(nameBuffer.data());
    nameBuffer = {};

    std::string drive;
    std::string folder;
    platform::SplitPath(archivePath, drive, folder);
    const std::string archiveFolder = drive + folder;
    if (IsFolderEntry(storedName, info)) {
      SetFailure(failure, platform::AbsolutePath(archivePath) + ": the first entry \"" +
                              storedName + "\" is a folder, not a file");
      if (resultOut != nullptr) *resultOut = 1;
      return std::nullopt;
    }
    if (NameLeavesFolder(storedName, archiveFolder)) {
      SetFailure(failure, platform::AbsolutePath(archivePath) + ": the first entry's name \"" +
                              storedName + "\" leads out of the archive's folder");
      if (resultOut != nullptr) *resultOut = 1;
      return std::nullopt;
    }
    const bool underStoredName = chosenOutput == nullptr;
    const std::string targetPath = underStoredName ? archiveFolder + storedName : *chosenOutput;
    // Emptying the output file must never empty the archive being read: under this name, or
    // under another link to the same file.
    if (underStoredName && platform::IsSameFile(targetPath, archivePath)) {
      SetFailure(failure, platform::AbsolutePath(archivePath) + ": the first entry's name \"" +
                              storedName + "\" names the archive itself");
      if (resultOut != nullptr) *resultOut = 1;
      return std::nullopt;
    }

    // The recorded size bounds what the entry can unpack to (ZipReader never reads past it), so
    // it is judged as a download's announced length is: it must fit before anything is
    // written, and the rest must still fit as it goes.
    // A size the caller knows the file has bounds it as well: an archive that would unpack to
    // more is not the file, however little of the disk it would take.
    if (maxSize && info.uncompressedSize > *maxSize) {
      SetFailure(failure, platform::AbsolutePath(archivePath) +
                              ": the first entry's recorded size " +
                              std::to_string(info.uncompressedSize) +
                              " is larger than the stated " + std::to_string(*maxSize));
      if (resultOut != nullptr) *resultOut = 1;
      return std::nullopt;
    }
    platform::WriteRoom room(targetPath, info.uncompressedSize, 0, 0);
    if (room.Before(0) != platform::WriteRoom::Verdict::Fits) {
      SetFailure(failure, platform::AbsolutePath(targetPath) +
                              ": no room on the disk for the "
                              "first entry of " +
                              platform::AbsolutePath(archivePath) + " (" +
                              RoomText(info.uncompressedSize, room) + ")");
      if (resultOut != nullptr) *resultOut = 1;
      return std::nullopt;
    }

    // Never through a symbolic link that sits at the name: the file written is the one named.
    platform::CFile output(targetPath, underStoredName ? platform::CFile::modeCreateWrite
                                                       : platform::CFile::modeCreateNew);
    outPath = output.GetFilePath();

    reader.OpenEntry();
    std::vector<unsigned char> chunk(kCopyChunk);
    unsigned count = 0;
    do {
      count = reader.ReadEntry(chunk.data(), kCopyChunk);
      if (count > 0) {
        if (room.Before(count) != platform::WriteRoom::Verdict::Fits) {
          SetFailure(failure, *outPath +
                                  ": no room left on the disk for the rest of the first "
                                  "entry of " +
                                  platform::AbsolutePath(archivePath) + " (" +
                                  RoomText(info.uncompressedSize, room) + ")");
          if (resultOut != nullptr) *resultOut = 1;
          return outPath;
        }
        output.Write(chunk.data(), count);
        if (written != nullptr) md5.Update(*written, chunk.data(), count);
      }
    } while (count == kCopyChunk);

    ZipReader::StampExtractedFile(output, info);
    reader.CloseArchive();

    try {
      ClearAttributes(*outPath, targetPath);
    } catch (const platform::CFileException& e) {
      SetFailure(failure, e.Describe());
      result = 1;
    } catch (...) {
      SetFailure(failure, *outPath + ": cannot clear the file's attributes");
      result = 1;
    }
  } catch (const CZipException& e) {
    SetFailure(failure, e.what());
    result = 1;
  } catch (const platform::CFileException& e) {
    SetFailure(failure, e.Describe());
    result = 1;
  } catch (const std::bad_alloc&) {
    SetFailure(failure, platform::AbsolutePath(archivePath) + ": out of memory");
    result = 1;
  } catch (...) {
    SetFailure(failure, platform::AbsolutePath(archivePath) + ": unexpected failure");
    result = 1;
  }
  if (resultOut != nullptr) *resultOut = result;
  return outPath;
}

// The public form of Extract's result.
Extraction Report(std::optional<std::string> path, int result, std::string failure) {
  Extraction extraction;
  extraction.kind = result == 0 ? ExtractKind::Complete : ExtractKind::Incomplete;
  if (result != 0) extraction.reason = std::move(failure);
  extraction.path = std::move(path);
  return extraction;
}

}  // namespace

Extraction ExtractFirstEntry(const std::string& archivePath) {
  int result = 1;
  std::string failure;
  std::optional<std::string> path =
      Extract(archivePath, nullptr, &result, &failure, nullptr, std::nullopt);
  return Report(std::move(path), result, std::move(failure));
}

Extraction ExtractFirstEntryAs(const std::string& archivePath, const std::string& outputPath,
                               digest::Md5Context* written, std::optional<std::uint64_t> maxSize) {
  int result = 1;
  std::string failure;
  std::optional<std::string> path =
      Extract(archivePath, &outputPath, &result, &failure, written, maxSize);
  return Report(std::move(path), result, std::move(failure));
}

}  // namespace zip
