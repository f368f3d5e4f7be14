// MoveFileReplace on Windows: the verified file is moved over its target when a plain move can
// do it; every harder case (a read-only target, an executable in use, another volume) takes the
// copying path, which already knows how to handle them.
#include <windows.h>

#include <string>

#include "platform/FileSystem.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

// Puts `nativeSource`'s content on disk before any move can make it the target.
bool FlushToDisk(const std::string& nativeSource) {
  Win32Handle file(::CreateFileA(nativeSource.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return file.valid() && ::FlushFileBuffers(file.get());
}

}  // namespace

bool MoveFileReplace(const std::string& source, const std::string& target) {
  const std::string nativeSource = ToNativePath(source);
  const std::string nativeTarget = ToNativePath(target);
  const DWORD sourceAttributes = ::GetFileAttributesA(nativeSource.c_str());
  if (sourceAttributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if (sourceAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailWithLastError();
  }
  const DWORD targetAttributes = ::GetFileAttributesA(nativeTarget.c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailWithLastError();
  }
  const bool plainTarget = targetAttributes == INVALID_FILE_ATTRIBUTES ||
                           (targetAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  if (plainTarget && FlushToDisk(nativeSource) &&
      ::MoveFileExA(nativeSource.c_str(), nativeTarget.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (targetAttributes != INVALID_FILE_ATTRIBUTES && targetAttributes != FILE_ATTRIBUTE_NORMAL) {
      ::SetFileAttributesA(nativeTarget.c_str(), targetAttributes);
    }
    return true;
  }
  return CopyFileReplace(source, target);
}

}  // namespace platform
