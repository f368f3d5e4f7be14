// The zip reader's file class on Win32 handles. Failures throw CFileException with the cause
// mapped from GetLastError, which the exception keeps as its system error.
#include "platform/CFile.h"

#include <windows.h>

#include "platform/FileSystem.h"
#include "platform/win32/SystemMessage.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

namespace platform {

std::string CFileException::Describe() const {
  std::string text = path_.empty() ? std::string("(no file)") : path_;
  text += ": ";
  const std::string reason =
      osError_ == 0 ? std::string() : SystemMessage(static_cast<unsigned long>(osError_), path_);
  text += reason.empty() ? (osError_ != 0 ? "error " + std::to_string(osError_) : "file error")
                         : reason;
  return text;
}

namespace {

[[noreturn]] void ThrowFileError(DWORD error, const std::string& path) {
  throw CFileException(CauseFromWin32Error(error), static_cast<int>(error), path);
}

[[noreturn]] void ThrowLastError(const std::string& path) {
  ThrowFileError(::GetLastError(), path);
}

}  // namespace

CFile::CFile(const std::string& path, OpenMode mode) { Open(path, mode); }

CFile::~CFile() {
  if (fd_ >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_)));
}

// The handle is kept in the descriptor slot: kernel handles are small multiples of four that
// fit an int, and the class's layout stays the one every platform shares.
static HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }

void CFile::Open(const std::string& path, OpenMode mode) {
  if (fd_ >= 0) {
    ::CloseHandle(HandleOf(fd_));
    fd_ = -1;
  }
  path_ = AbsolutePath(path);
  const std::wstring wide = WidePath(path_);
  // Reading shuts out other writers, as the zip reader relies on the archive staying as it is.
  // A new file (CREATE_NEW) fails on anything at the name, a dangling link included.
  const bool writing = mode == modeCreateWrite || mode == modeCreateNew;
  const DWORD disposition =
      mode == modeCreateNew ? CREATE_NEW : (writing ? CREATE_ALWAYS : OPEN_EXISTING);
  // A written file is never reached through a link in its own place.
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (writing && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    ThrowFileError(ERROR_ACCESS_DENIED, path_);
  }
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (writing ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const HANDLE handle = ::CreateFileW(wide.c_str(), writing ? GENERIC_WRITE : GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ThrowLastError(path_);
  // A device name (CON, NUL, a pipe) opens something that is no file; its reads could wait.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    ThrowFileError(ERROR_ACCESS_DENIED, path_);
  }
  const auto value = reinterpret_cast<std::intptr_t>(handle);
  if (value < 0 || value > INT32_MAX) {
    ::CloseHandle(handle);
    ThrowFileError(ERROR_TOO_MANY_OPEN_FILES, path_);
  }
  fd_ = static_cast<int>(value);
}

std::size_t CFile::Read(void* buffer, std::size_t count) {
  if (fd_ < 0) ThrowFileError(ERROR_INVALID_HANDLE, path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const std::size_t rest = count - done;
    const DWORD chunk = rest > (1u << 30) ? (1u << 30) : static_cast<DWORD>(rest);
    DWORD got = 0;
    if (!::ReadFile(HandleOf(fd_), out + done, chunk, &got, nullptr)) ThrowLastError(path_);
    if (got == 0) break;
    done += got;
  }
  return done;
}

void CFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0) ThrowFileError(ERROR_INVALID_HANDLE, path_);
  const auto* in = static_cast<const char*>(buffer);
  while (count > 0) {
    const DWORD chunk = count > (1u << 30) ? (1u << 30) : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd_), in, chunk, &put, nullptr)) ThrowLastError(path_);
    if (put == 0) ThrowFileError(ERROR_DISK_FULL, path_);
    in += put;
    count -= put;
  }
}

std::uint64_t CFile::SeekFromStart(std::uint64_t offset) {
  if (fd_ < 0) ThrowFileError(ERROR_INVALID_HANDLE, path_);
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) ThrowFileError(ERROR_NEGATIVE_SEEK, path_);
  LARGE_INTEGER distance{};
  distance.QuadPart = static_cast<LONGLONG>(offset);
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(HandleOf(fd_), distance, &at, FILE_BEGIN)) ThrowLastError(path_);
  return static_cast<std::uint64_t>(at.QuadPart);
}

std::uint64_t CFile::GetLength() const {
  if (fd_ < 0) ThrowFileError(ERROR_INVALID_HANDLE, path_);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(fd_), &size)) ThrowLastError(path_);
  return static_cast<std::uint64_t>(size.QuadPart);
}

void CFile::Close() {
  if (fd_ < 0) return;
  const HANDLE handle = HandleOf(fd_);
  fd_ = -1;
  if (!::CloseHandle(handle)) ThrowLastError(path_);
}

}  // namespace platform
