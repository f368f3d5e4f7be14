#include "platform/InstallationLock.h"

#include <windows.h>

#include <utility>

#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

bool IsLinkOrFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

}  // namespace

InstallationLock::~InstallationLock() { Release(); }

bool InstallationLock::Acquire(const std::string& path, std::int64_t waitMilliseconds) {
  Release();
  // Shared open, exclusive byte-range lock: the file stays openable by the next launcher so it
  // can wait on the lock rather than fail on a sharing violation. The handle is not inheritable,
  // so the main program never holds it. A link or folder at the name is never opened: the lock
  // file is ours, and a link planted in its place must not make us lock a file elsewhere.
  const std::wstring wide = WidePath(path);
  if (IsLinkOrFolder(::GetFileAttributesW(wide.c_str()))) {
    failure_ = Failure::NotAFile;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailWithLastError();
  }
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  Win32Handle file(::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                                 OPEN_ALWAYS, kFlags, nullptr));
  // A lock file left read-only still locks: LockFileEx needs only a readable handle.
  if (!file.valid() && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file = Win32Handle(
        ::CreateFileW(wide.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING, kFlags, nullptr));
  }
  if (!file.valid()) {
    failure_ = Failure::CannotOpen;
    return FailWithLastError();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // Nor a file with another hard link: its other name may lie outside the program folder,
  // and the lock would hold that file too.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(file.get(), &info) || IsLinkOrFolder(info.dwFileAttributes) ||
      info.nNumberOfLinks > 1) {
    file.Close();
    failure_ = Failure::NotAFile;
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailWithLastError();
  }
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMilliseconds);
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &whole)) {
      handle_ = reinterpret_cast<std::intptr_t>(file.release());
      failure_ = Failure::None;
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) {
      FailWithLastError();
      file.Close();
      failure_ = Failure::CannotOpen;
      return false;
    }
    if (::GetTickCount64() >= deadline) break;
    ::Sleep(50);
  }
  failure_ = Failure::Busy;
  return false;
}

void InstallationLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the handle drops its locks; the system does the same for a process that dies.
  const Win32Handle held(reinterpret_cast<HANDLE>(std::exchange(handle_, kNoHandle)));
}

}  // namespace platform
