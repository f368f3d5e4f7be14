// Staged replacement on Windows. The barrier is a FlushFileBuffers per staged file (Windows has
// no call that flushes a volume for an unprivileged process), and each rename goes through the
// disk's write cache, so there is no folder to sync afterwards.
#include "platform/StagedReplace.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/MoveOver.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool Refuse(DWORD error) {
  ::SetLastError(error);
  return FailWithLastError();
}

}  // namespace

bool StageFile(const std::string& source, const std::string& staged, const std::string& target) {
  const std::wstring wideSource = WidePath(source);
  const std::wstring wideStaged = WidePath(staged);
  const DWORD sourceAttributes = ::GetFileAttributesW(wideSource.c_str());
  if (sourceAttributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  if (sourceAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Refuse(ERROR_ACCESS_DENIED);
  }
  if (IsFolder(::GetFileAttributesW(WidePath(target).c_str()))) {
    return Refuse(ERROR_ACCESS_DENIED);
  }
  const DWORD stagedAttributes = ::GetFileAttributesW(wideStaged.c_str());
  if (IsFolder(stagedAttributes)) return Refuse(ERROR_ACCESS_DENIED);
  // A read-only file under the staged name (planted, or an older staging) must not block the
  // move; the target's attributes are the commit's to apply.
  if (stagedAttributes != INVALID_FILE_ATTRIBUTES && (stagedAttributes & FILE_ATTRIBUTE_READONLY)) {
    ::SetFileAttributesW(wideStaged.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Another volume (a folder mounted inside the program folder) takes a copy.
  if (!::MoveFileExW(wideSource.c_str(), wideStaged.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
    return FailWithLastError();
  }
  return true;
}

bool MakeDurable(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    Win32Handle handle(
        ::CreateFileW(WidePath(file).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid() || !::FlushFileBuffers(handle.get())) return FailWithLastError();
  }
  return true;
}

bool RenameOver(const std::string& staged, const std::string& target) {
  const std::wstring wideStaged = WidePath(staged);
  const std::wstring wideTarget = WidePath(target);
  const DWORD oldAttributes = ::GetFileAttributesW(wideTarget.c_str());
  if (IsFolder(oldAttributes)) return Refuse(ERROR_ACCESS_DENIED);
  // A read-only target is made writable for the move only; the new file gets its attributes.
  const bool readOnly =
      oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY);
  if (readOnly &&
      !::SetFileAttributesW(wideTarget.c_str(), oldAttributes & ~FILE_ATTRIBUTE_READONLY)) {
    return FailWithLastError();
  }
  if (!MoveOver(wideStaged, wideTarget)) {
    const DWORD error = ::GetLastError();
    if (readOnly) ::SetFileAttributesW(wideTarget.c_str(), oldAttributes);
    return Refuse(error);
  }
  if (oldAttributes != INVALID_FILE_ATTRIBUTES && oldAttributes != FILE_ATTRIBUTE_NORMAL) {
    ::SetFileAttributesW(wideTarget.c_str(), oldAttributes);
  }
  return true;
}

void SyncFolder(const std::string&) {}

void RemoveMovedAside(const std::string& target) {
  // Fails while the file is still held (and on a folder, which is nobody's leftover).
  ::DeleteFileW(WidePath(target + kMovedAsideSuffix).c_str());
}

}  // namespace platform
