// Stamping an unpacked file with its entry's time and attributes.
#include <cerrno>
#include <cstdint>

#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "zip/ZipReader.h"

namespace zip {

namespace {

constexpr std::uint32_t kUnixFileTypeMask = 0170000;
constexpr std::uint32_t kUnixRegularFile = 0100000;

[[noreturn]] void ThrowFileFailure(const std::string& path) {
  const int error = errno;
  throw platform::CFileException(platform::CFileException::CauseFromErrno(error), error, path);
}

// Hands the entry's external attributes to the file. An archive made on Unix keeps the file's
// mode in the high 16 bits: its read, write and execute bits are applied under the umask, so
// executables stay executable while an archive can never make a file writable for others or
// set-user-ID; and only when the mode names a regular file (a symbolic link's 0777 would make
// an ordinary, world-writable file). Anything else is read as DOS attribute bits, of which
// read-only is the one that means something here. Failure is ignored, as for the platform's
// attribute call.
void ApplyExternalAttributes(const std::string& path, const ZipEntryInfo& info) {
  const std::uint32_t unixMode = info.externalAttributes >> 16;
  const std::uint32_t fileType = unixMode & kUnixFileTypeMask;
  if ((info.versionMadeBy >> 8) == kHostUnix && unixMode != 0 &&
      (fileType == 0 || fileType == kUnixRegularFile)) {
    platform::ApplyArchivedPermissions(path, unixMode);
  } else {
    platform::ApplyFileAttributes(path, info.externalAttributes);
  }
}

}  // namespace

void ZipReader::StampExtractedFile(platform::CFile& file, const ZipEntryInfo& info) {
  const std::string path = file.GetFilePath();
  file.Close();
  // Linux has no settable creation time; the access time stands for "when it was unpacked".
  if (!platform::SetFileTimes(path, info.modTime, platform::UtcSeconds())) ThrowFileFailure(path);
  if (!platform::ApplyFileAttributes(path, 0)) ThrowFileFailure(path);
  ApplyExternalAttributes(path, info);
}

}  // namespace zip
