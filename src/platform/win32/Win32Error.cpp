#include "platform/win32/Win32Error.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "platform/FileSystem.h"
#include "platform/win32/SystemMessage.h"

namespace platform {

CFileException::Cause CauseFromWin32Error(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS: return CFileException::none;
    case ERROR_FILE_NOT_FOUND: return CFileException::fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: return CFileException::badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return CFileException::tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_CANNOT_MAKE: return CFileException::accessDenied;
    case ERROR_INVALID_HANDLE: return CFileException::invalidFile;
    case ERROR_CURRENT_DIRECTORY: return CFileException::removeCurrentDir;
    case ERROR_NO_MORE_FILES: return CFileException::directoryFull;
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE:
    case ERROR_SEEK: return CFileException::badSeek;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE: return CFileException::hardIO;
    case ERROR_SHARING_VIOLATION: return CFileException::sharingViolation;
    case ERROR_LOCK_VIOLATION: return CFileException::lockViolation;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return CFileException::diskFull;
    case ERROR_HANDLE_EOF: return CFileException::endOfFile;
    default: return CFileException::genericException;
  }
}

// Goes by way of the cause, so codes grouped there share one errno: ERROR_SHARING_VIOLATION
// becomes sharingViolation and then EACCES. A missing folder (ERROR_PATH_NOT_FOUND) gives ENOTDIR,
// while a missing file gives ENOENT. Causes without a case of their own, such as hardIO and
// endOfFile, end as EIO.
int ErrnoFromWin32Error(unsigned long error) {
  switch (CauseFromWin32Error(error)) {
    case CFileException::none: return 0;
    case CFileException::fileNotFound: return ENOENT;
    case CFileException::badPath: return ENOTDIR;
    case CFileException::tooManyOpenFiles: return EMFILE;
    case CFileException::accessDenied:
    case CFileException::sharingViolation:
    case CFileException::lockViolation: return EACCES;
    case CFileException::invalidFile: return EBADF;
    case CFileException::diskFull: return ENOSPC;
    case CFileException::badSeek: return EINVAL;
    default: return EIO;
  }
}

namespace {

// The code of this thread's latest failure here: kept apart from GetLastError, which any call
// in between (the C runtime, COM) may overwrite before the log asks for the words.
thread_local DWORD lastFailure = ERROR_SUCCESS;
// The file the failure was about, where the caller named one: the words may have a place for it.
thread_local std::string lastSubject;

}  // namespace

bool FailWithLastError() { return FailWithLastError(std::string()); }

bool FailWithLastError(const std::string& subject) {
  lastFailure = ::GetLastError();
  errno = ErrnoFromWin32Error(lastFailure);
  lastSubject = subject;
  return false;
}

std::string LastErrorText() {
  // The system's own words in the system's language, in UTF-8 as the log is written.
  const std::string words = SystemMessage(lastFailure, lastSubject);
  return words.empty() ? "system error " + std::to_string(lastFailure) : words;
}

}  // namespace platform
