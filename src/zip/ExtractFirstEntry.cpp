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

// The first entry's header fields and its name, which ends at its first zero byte as a C string
// would.
struct FirstEntry {
  ZipEntryInfo info;
  std::string storedName;
};

FirstEntry ReadFirstEntry(ZipReader& reader) {
  reader.GoToFirstEntry();
  FirstEntry entry;
  reader.GetEntryInfo(&entry.info, nullptr, 0);
  std::vector<char> nameBuffer(entry.info.nameLength + 1);
  reader.GetEntryInfo(nullptr, nameBuffer.data(), static_cast<unsigned>(nameBuffer.size()));
  entry.storedName = nameBuffer.data();
  return entry;
}

// Why the entry's name alone rules out unpacking it, judged before anything is opened.
std::optional<std::string> NameRefusal(const std::string& archivePath, const FirstEntry& entry,
                                       const std::string& archiveFolder,
                                       const std::string& targetPath, bool underStoredName) {
  const std::string archive = platform::AbsolutePath(archivePath);
  if (IsFolderEntry(entry.storedName, entry.info)) {
    return archive + ": the first entry \"" + entry.storedName + "\" is a folder, not a file";
  }
  if (NameLeavesFolder(entry.storedName, archiveFolder)) {
    return archive + ": the first entry's name \"" + entry.storedName +
           "\" leads out of the archive's folder";
  }
  // Emptying the output file must never empty the archive being read: under this name, or
  // under another link to the same file.
  if (underStoredName && platform::IsSameFile(targetPath, archivePath)) {
    return archive + ": the first entry's name \"" + entry.storedName +
           "\" names the archive itself";
  }
  return std::nullopt;
}

// The recorded size bounds what the entry can unpack to (ZipReader never reads past it), so it is
// judged as a download's announced length is: it must fit before anything is written, and the
// rest must still fit as it goes.
// A size the caller knows the file has bounds it as well: an archive that would unpack to more is
// not the file, however little of the disk it would take.
std::optional<std::string> StatedSizeRefusal(const std::string& archivePath,
                                             const ZipEntryInfo& info,
                                             std::optional<std::uint64_t> maxSize) {
  if (!maxSize || info.uncompressedSize <= *maxSize) return std::nullopt;
  return platform::AbsolutePath(archivePath) + ": the first entry's recorded size " +
         std::to_string(info.uncompressedSize) + " is larger than the stated " +
         std::to_string(*maxSize);
}

// Copies the open entry into `output` chunk by chunk, each only once the disk has room for it.
std::optional<std::string> CopyEntry(ZipReader& reader, platform::CFile& output,
                                     platform::WriteRoom& room, const std::string& archivePath,
                                     const std::string& outPath, const ZipEntryInfo& info,
                                     digest::Md5Digest& md5, digest::Md5Context* written) {
  std::vector<unsigned char> chunk(kCopyChunk);
  unsigned count = 0;
  do {
    count = reader.ReadEntry(chunk.data(), kCopyChunk);
    if (count > 0) {
      if (room.Before(count) != platform::WriteRoom::Verdict::Fits) {
        return outPath + ": no room left on the disk for the rest of the first entry of " +
               platform::AbsolutePath(archivePath) + " (" + RoomText(info.uncompressedSize, room) +
               ")";
      }
      output.Write(chunk.data(), count);
      if (written != nullptr) md5.Update(*written, chunk.data(), count);
    }
  } while (count == kCopyChunk);
  return std::nullopt;
}

// A file that is complete but keeps the archive's attributes still counts as a failure.
std::optional<std::string> ClearAttributesFailure(const std::string& outPath,
                                                  const std::string& targetPath) {
  try {
    ClearAttributes(outPath, targetPath);
  } catch (const platform::CFileException& e) {
    return e.Describe();
  } catch (...) {
    return outPath + ": cannot clear the file's attributes";
  }
  return std::nullopt;
}

// Extract's work, which the reader and the file layer may break off by throwing; `outPath` is
// set once the output exists, so that a failure after that still names it.
std::optional<std::string> Unpack(const std::string& archivePath, const std::string* chosenOutput,
                                  std::optional<std::string>& outPath, digest::Md5Digest& md5,
                                  digest::Md5Context* written,
                                  std::optional<std::uint64_t> maxSize) {
  ZipReader reader(archivePath);
  const FirstEntry entry = ReadFirstEntry(reader);

  std::string drive;
  std::string folder;
  platform::SplitPath(archivePath, drive, folder);
  const std::string archiveFolder = drive + folder;
  const bool underStoredName = chosenOutput == nullptr;
  const std::string targetPath = underStoredName ? archiveFolder + entry.storedName : *chosenOutput;
  if (auto refusal = NameRefusal(archivePath, entry, archiveFolder, targetPath, underStoredName)) {
    return refusal;
  }
  if (auto refusal = StatedSizeRefusal(archivePath, entry.info, maxSize)) return refusal;
  platform::WriteRoom room(targetPath, entry.info.uncompressedSize, 0, 0);
  if (room.Before(0) != platform::WriteRoom::Verdict::Fits) {
    return platform::AbsolutePath(targetPath) + ": no room on the disk for the first entry of " +
           platform::AbsolutePath(archivePath) + " (" +
           RoomText(entry.info.uncompressedSize, room) + ")";
  }

  // Never through a symbolic link that sits at the name: the file written is the one named.
  platform::CFile output(targetPath, underStoredName ? platform::CFile::modeCreateWrite
                                                     : platform::CFile::modeCreateNew);
  outPath = output.GetFilePath();

  reader.OpenEntry();
  if (auto failure =
          CopyEntry(reader, output, room, archivePath, *outPath, entry.info, md5, written)) {
    return failure;
  }
  ZipReader::StampExtractedFile(output, entry.info);
  reader.CloseArchive();
  return ClearAttributesFailure(*outPath, targetPath);
}

// Shared by both forms: without `chosenOutput` the output is the archive's folder plus the
// stored name, created or emptied; with it, that path, which must not exist yet.
std::optional<std::string> Extract(const std::string& archivePath, const std::string* chosenOutput,
                                   int* resultOut, std::string* failure,
                                   digest::Md5Context* written,
                                   std::optional<std::uint64_t> maxSize) {
  digest::Md5Digest md5;
  if (written != nullptr) md5.Init(*written);
  std::optional<std::string> outPath;
  std::optional<std::string> failureText;
  try {
    failureText = Unpack(archivePath, chosenOutput, outPath, md5, written, maxSize);
  } catch (const CZipException& e) {
    failureText = e.what();
  } catch (const platform::CFileException& e) {
    failureText = e.Describe();
  } catch (const std::bad_alloc&) {
    failureText = platform::AbsolutePath(archivePath) + ": out of memory";
  } catch (...) {
    failureText = platform::AbsolutePath(archivePath) + ": unexpected failure";
  }
  if (failureText) SetFailure(failure, std::move(*failureText));
  if (resultOut != nullptr) *resultOut = failureText ? 1 : 0;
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
