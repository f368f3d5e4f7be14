#include "platform/InstallationLock.h"

#include <windows.h>

#include "platform/FileSystem.h"

namespace platform {

InstallationLock::~InstallationLock() { Release(); }

bool InstallationLock::Acquire(const std::string& path, std::int64_t waitMilliseconds) {
  Release();
  // Shared open, exclusive byte-range lock: the file stays openable by the next launcher so it
  // can wait on the lock rather than fail on a sharing violation. The handle is not inheritable,
  // so the main program never holds it.
  const std::string native = ToNativePath(path);
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = ::CreateFileA(native.c_str(), GENERIC_READ | GENERIC_WRITE, kShare, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A lock file left read-only still locks: LockFileEx needs only a readable handle.
  if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    file = ::CreateFileA(native.c_str(), GENERIC_READ, kShare, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (file == INVALID_HANDLE_VALUE) return false;
  const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(waitMilliseconds);
  for (;;) {
    OVERLAPPED whole{};
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &whole)) {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return true;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) break;
    if (::GetTickCount64() >= deadline) break;
    ::Sleep(50);
  }
  ::CloseHandle(file);
  return false;
}

void InstallationLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the handle drops its locks; the system does the same for a process that dies.
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
