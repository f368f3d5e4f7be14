// The file layer on the Win32 wide API: paths arrive in UTF-8 and reach the W functions in
// UTF-16 in the "\\?\" form (WideText.h), so neither the system's ANSI code page nor the
// 260-character limit decides which names the launcher can reach.
#include "platform/FileSystem.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/CodePage.h"
#include "platform/PathComponents.h"
#include "platform/StagedReplace.h"
#include "platform/win32/MoveOver.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601; the layer speaks whole seconds from 1970.
constexpr std::int64_t kEpochDifference = 11644473600LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::int64_t SecondsFromFileTime(const FILETIME& time) {
  const std::int64_t ticks =
      (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  return ticks / kTicksPerSecond - kEpochDifference;
}

FILETIME FileTimeFromSeconds(std::int64_t seconds) {
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(seconds + kEpochDifference) * kTicksPerSecond;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return time;
}

// The folder part of a wide path in the "\\?\" form, for the temporary file beside a target.
std::wstring FolderOf(const std::wstring& widePath) {
  const std::size_t last = widePath.find_last_of(L'\\');
  return last == std::wstring::npos ? std::wstring(L".") : widePath.substr(0, last);
}

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD put = 0;
    if (!::WriteFile(file, data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

// A name in the target's folder that no other copy picks, so the final move stays on one
// volume and a crash leaves at most a stray temporary file, never a torn target. With `fixed`,
// that name instead, whatever file stood there removed first.
Win32Handle CreateTemporaryBeside(const std::wstring& wideTarget, const std::wstring* fixed,
                                  std::wstring& tempPath) {
  if (fixed != nullptr) {
    tempPath = *fixed;
    ::DeleteFileW(tempPath.c_str());
    return Win32Handle(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  }
  static thread_local std::mt19937_64 random{std::random_device{}()};
  const std::wstring folder = FolderOf(wideTarget);
  for (int attempt = 0; attempt < 16; ++attempt) {
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".~copy%016llx", static_cast<unsigned long long>(random()));
    tempPath = folder + L"\\" + suffix;
    Win32Handle file(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.valid() || ::GetLastError() != ERROR_FILE_EXISTS) return file;
  }
  return Win32Handle();
}

// Puts a new file in `wideTarget`'s place: `fill` writes it into a temporary file beside the
// target, which is flushed to disk and moved over the target. The old target's attributes
// (read-only included) are kept; a read-only target is made writable for the move only. Only a
// file is ever replaced; a folder in the target's place stays.
template <typename Fill>
bool ReplaceAtomically(const std::wstring& wideTarget, const std::wstring* fixedTemporary,
                       Fill&& fill) {
  const DWORD oldAttributes = ::GetFileAttributesW(wideTarget.c_str());
  if (oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return FailWithLastError();
  }

  std::wstring tempPath;
  Win32Handle out = CreateTemporaryBeside(wideTarget, fixedTemporary, tempPath);
  if (!out.valid()) return FailWithLastError();
  bool ok = fill(out.get());
  ok = ok && ::FlushFileBuffers(out.get());
  DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
  out.Close();

  const bool readOnly =
      oldAttributes != INVALID_FILE_ATTRIBUTES && (oldAttributes & FILE_ATTRIBUTE_READONLY);
  if (ok && readOnly) {
    ok = ::SetFileAttributesW(wideTarget.c_str(), oldAttributes & ~FILE_ATTRIBUTE_READONLY);
    if (!ok) error = ::GetLastError();
  }
  if (ok) {
    ok = MoveOver(tempPath, wideTarget);
    if (!ok) error = ::GetLastError();
  }
  if (!ok) {
    if (readOnly) ::SetFileAttributesW(wideTarget.c_str(), oldAttributes);
    ::DeleteFileW(tempPath.c_str());
    ::SetLastError(error);
    return FailWithLastError();
  }
  if (oldAttributes != INVALID_FILE_ATTRIBUTES && oldAttributes != FILE_ATTRIBUTE_NORMAL) {
    ::SetFileAttributesW(wideTarget.c_str(), oldAttributes);
  }
  return true;
}

}  // namespace

bool MoveOver(const std::wstring& from, const std::wstring& to) {
  constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  if (::MoveFileExW(from.c_str(), to.c_str(), kFlags)) return true;
  const DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
  const std::wstring aside = to + WideFromUtf8(kMovedAsideSuffix);
  ::DeleteFileW(aside.c_str());
  if (!::MoveFileExW(to.c_str(), aside.c_str(), kFlags)) {
    ::SetLastError(error);
    return false;
  }
  if (!::MoveFileExW(from.c_str(), to.c_str(), kFlags)) {
    const DWORD moveError = ::GetLastError();
    ::MoveFileExW(aside.c_str(), to.c_str(), kFlags);
    ::SetLastError(moveError);
    return false;
  }
  if (!::DeleteFileW(aside.c_str())) {
    // Still held. The system's removal at its next restart needs rights the launcher seldom
    // has; a later start removes it anyway (RemoveMovedAside).
    ::MoveFileExW(aside.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  }
  return true;
}

std::string ToNativePath(const std::string& path) {
  return ReplaceChar(path, '/', '\\', ActiveCodePage());
}

std::string AbsolutePath(const std::string& path) {
  const std::string full = FullPath(path);
  return full.empty() ? ToNativePath(path) : full;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool IsLinkOrFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0;
}

// True when `file` is a file on a disk: not a pipe, a console or another device that a device
// name (CON, NUL, COM1) opens, and not a folder or a link.
bool IsDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
         !IsLinkOrFolder(info.dwFileAttributes);
}

// Opens a file on a disk, and nothing else. Without `followLink` (one of the launcher's own
// files) a link (any reparse point) at the name itself is not followed: it fails like a folder;
// and a file with another hard link fails too, since that other name may lie outside the
// program folder and every write here would reach it. A file asked for with TRUNCATE_EXISTING
// semantics (`truncate`) is emptied only once it is known to be the name's alone.
Win32Handle OpenDiskFile(const std::wstring& wide, DWORD access, DWORD share, DWORD disposition,
                         bool followLink, bool truncate = false) {
  if (!followLink && IsLinkOrFolder(::GetFileAttributesW(wide.c_str()))) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    FailWithLastError();
    return Win32Handle();
  }
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  Win32Handle file(
      ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr));
  if (!file.valid()) {
    FailWithLastError();
    return file;
  }
  if (!IsDiskFile(file.get())) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    FailWithLastError();
    return Win32Handle();
  }
  if (!followLink) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
      FailWithLastError();
      return Win32Handle();
    }
    if (info.nNumberOfLinks > 1) {
      ::SetLastError(ERROR_TOO_MANY_LINKS);
      FailWithLastError();
      return Win32Handle();
    }
  }
  if (truncate && !::SetEndOfFile(file.get())) {
    FailWithLastError();
    return Win32Handle();
  }
  return file;
}

ReadResult ReadDiskFile(const std::string& path, bool followLink, std::uint64_t limit,
                        std::string& content) {
  content.clear();
  // Shared for reading only: a file that someone is writing is not read half-written.
  Win32Handle file =
      OpenDiskFile(WidePath(path), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, followLink);
  if (!file.valid()) return ReadResult::OpenFailed;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return ReadResult::SizeFailed;
  // Told before a byte of memory is taken for it: a sparse file can claim any size.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > 0xFFFFFFFFu ||
      static_cast<std::uint64_t>(size.QuadPart) > limit) {
    ::SetLastError(ERROR_FILE_TOO_LARGE);
    FailWithLastError();
    return ReadResult::SizeFailed;
  }
  std::string buffer(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < buffer.size()) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), buffer.data() + done, static_cast<DWORD>(buffer.size() - done),
                    &got, nullptr) ||
        got == 0) {
      return ReadResult::ReadFailed;
    }
    done += got;
  }
  content = std::move(buffer);
  return ReadResult::Ok;
}

// A stream over `file`, which it then owns; null (and `file` still owned) on failure.
std::FILE* StreamOf(Win32Handle& file, int flags, const char* streamMode) {
  if (!file.valid()) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file.get()), flags);
  if (fd == -1) return nullptr;
  file.release();  // the descriptor owns it now
  std::FILE* stream = ::_fdopen(fd, streamMode);
  if (stream == nullptr) ::_close(fd);
  return stream;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& content) {
  return ReadDiskFile(path, true, 0xFFFFFFFFu, content);
}

ReadResult ReadOwnFile(const std::string& path, std::string& content, std::uint64_t limit) {
  return ReadDiskFile(path, false, limit, content);
}

std::FILE* OpenOwnFile(const std::string& path, OwnFileMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  int flags = _O_RDONLY | _O_BINARY;
  const char* streamMode = "rb";
  if (mode == OwnFileMode::Append) {
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
    flags = _O_WRONLY | _O_APPEND | _O_BINARY;
    streamMode = "ab";
  } else if (mode == OwnFileMode::Truncate) {
    access = GENERIC_WRITE;
    disposition = OPEN_ALWAYS;  // emptied once its links are counted
    flags = _O_WRONLY | _O_BINARY;
    streamMode = "wb";
  }
  // Shared alike for all: another launcher appends to the same log, and rotation renames it.
  Win32Handle file = OpenDiskFile(WidePath(path), access, kShareAll, disposition, false,
                                  mode == OwnFileMode::Truncate);
  return StreamOf(file, flags, streamMode);
}

std::FILE* OpenFileToRead(const std::string& path) {
  Win32Handle file = OpenDiskFile(WidePath(path), GENERIC_READ, kShareAll, OPEN_EXISTING, true);
  std::FILE* stream = StreamOf(file, _O_RDONLY | _O_BINARY, "rb");
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

ObjectKind ObjectAt(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ObjectKind::Missing;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return ObjectKind::Link;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ObjectKind::Folder;
  // No access asked for, and no link followed: only the count of names is read, and a file
  // open elsewhere still answers.
  Win32Handle file(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (file.valid() && ::GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks > 1) {
    return ObjectKind::LinkedFile;
  }
  return ObjectKind::File;
}

bool CreateFolder(const std::string& path) {
  return ::CreateDirectoryW(WidePath(path).c_str(), nullptr) || FailWithLastError();
}

bool CopyFileReplace(const std::string& source, const std::string& target) {
  Win32Handle in(::CreateFileW(WidePath(source).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return FailWithLastError();
  return ReplaceAtomically(WidePath(target), nullptr, [&](HANDLE out) {
    static constexpr DWORD kChunk = 1 << 16;
    std::string buffer(kChunk, '\0');
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(in.get(), buffer.data(), kChunk, &got, nullptr)) return false;
      if (got == 0) return true;
      if (!WriteAll(out, buffer.data(), got)) return false;
    }
  });
}

bool WriteFileReplace(const std::string& path, const std::string& content) {
  return ReplaceAtomically(WidePath(path), nullptr, [&](HANDLE out) {
    return WriteAll(out, content.data(), content.size());
  });
}

bool WriteFileReplace(const std::string& path, const std::string& content,
                      const std::string& temporary) {
  const std::wstring wideTemporary = WidePath(temporary);
  return ReplaceAtomically(WidePath(path), &wideTemporary, [&](HANDLE out) {
    return WriteAll(out, content.data(), content.size());
  });
}

bool RenameReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_REPLACE_EXISTING) ||
         FailWithLastError();
}

bool RemoveFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A link to a folder (or a junction) is removed as a folder is, which leaves what it leads
  // to alone.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return ::RemoveDirectoryW(wide.c_str()) || FailWithLastError();
  }
  return ::DeleteFileW(wide.c_str()) || FailWithLastError();
}

bool RemoveEmptyFolder(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetLastError(ERROR_DIRECTORY);
    return FailWithLastError();
  }
  return ::RemoveDirectoryW(wide.c_str()) || FailWithLastError();
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
  return ::MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), 0) || FailWithLastError();
}

std::string ResolvedPath(const std::string& path) {
  // Opened for no access, folders included: only the name the system reaches is asked for.
  Win32Handle file(::CreateFileW(WidePath(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return {};
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  // A buffer of its own from the start: Wine gives no size for none.
  std::wstring name(MAX_PATH, L'\0');
  DWORD got = ::GetFinalPathNameByHandleW(file.get(), name.data(), MAX_PATH, kFlags);
  if (got >= MAX_PATH) {
    // Too long for the first buffer: `got` is the size it needs.
    name.assign(got, L'\0');
    got = ::GetFinalPathNameByHandleW(file.get(), name.data(), static_cast<DWORD>(name.size()),
                                      kFlags);
    if (got >= name.size()) return {};
  }
  if (got == 0) return {};
  name.resize(got);
  // "\\?\C:\x" and "\\?\UNC\server\share\x" in the forms the rest of the layer uses.
  if (name.rfind(L"\\\\?\\UNC\\", 0) == 0) return "\\\\" + Utf8FromWide(name.substr(8));
  if (name.rfind(L"\\\\?\\", 0) == 0) return Utf8FromWide(name.substr(4));
  return Utf8FromWide(name);
}

bool PathExists(const std::string& path) {
  return ::GetFileAttributesW(WidePath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsDirectory(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The last component of a wide path, without its separator.
std::wstring_view LastComponent(std::wstring_view path) {
  const std::size_t last = path.find_last_of(L'\\');
  return last == std::wstring_view::npos ? path : path.substr(last + 1);
}

}  // namespace

bool IsAliasName(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const std::wstring_view given = LastComponent(wide);
  // A pattern would find other names; no file is named so on Windows.
  if (given.empty() || given.find_first_of(L"*?") != std::wstring_view::npos) return false;
  // The directory entry that the name finds carries the name it is stored under. (The system's
  // GetLongPathNameW would say the same, but Wine's takes no "\\?\" path.)
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW(wide.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;  // nothing there: a new name is its own
  ::FindClose(search);
  // The same name in another letter case is the name itself.
  const std::wstring_view stored(found.cFileName);
  return ::CompareStringOrdinal(given.data(), static_cast<int>(given.size()), stored.data(),
                                static_cast<int>(stored.size()), TRUE) != CSTR_EQUAL;
}

namespace {

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  // No access asked for: only the identity is read, and a file open elsewhere still answers.
  Win32Handle file(::CreateFileW(WidePath(path).c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file.valid() && ::GetFileInformationByHandle(file.get(), &info);
}

}  // namespace

bool IsSameFile(const std::string& first, const std::string& second) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  if (!FileIdentity(first, a) || !FileIdentity(second, b)) return false;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

std::string ExecutablePath() {
  // Longer than MAX_PATH is possible with long-path support; grow until the name fits.
  for (DWORD size = MAX_PATH;; size *= 2) {
    std::wstring buffer(size, L'\0');
    const DWORD got = ::GetModuleFileNameW(nullptr, buffer.data(), size);
    if (got == 0) return {};
    if (got < size) {
      buffer.resize(got);
      // Started by a "\\?\" name: the ordinary form, as every other path of the layer.
      if (buffer.rfind(L"\\\\?\\", 0) == 0 && buffer.rfind(L"\\\\?\\UNC\\", 0) != 0) {
        buffer.erase(0, 4);
      }
      return Utf8FromWide(buffer);
    }
    if (size >= 32768) return {};
  }
}

bool ChangeCurrentFolder(const std::string& path) {
  // The current folder takes no "\\?\" name: relative paths are read against it.
  return ::SetCurrentDirectoryW(WideFromUtf8(AbsolutePath(path)).c_str()) || FailWithLastError();
}

std::string CurrentFolder() {
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring folder(needed, L'\0');
  const DWORD got = ::GetCurrentDirectoryW(needed, folder.data());
  if (got == 0 || got >= needed) return {};
  folder.resize(got);
  return Utf8FromWide(folder);
}

bool GetFileStatus(const std::string& path, FileStatus& status) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) {
    return FailWithLastError();
  }
  status.modified = SecondsFromFileTime(data.ftLastWriteTime);
  status.accessed = SecondsFromFileTime(data.ftLastAccessTime);
  status.created = SecondsFromFileTime(data.ftCreationTime);
  status.attributes = data.dwFileAttributes;
  // What a POSIX reader of the status would see: read-only files lack the write bits.
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.mode = folder ? 0755 : 0644;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) status.mode &= ~0222u;
  return true;
}

bool SetFileTimes(const std::string& path, std::int64_t modified, std::int64_t accessed) {
  if (modified == 0) return true;
  Win32Handle file(::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return FailWithLastError();
  const FILETIME written = FileTimeFromSeconds(modified);
  const FILETIME read = FileTimeFromSeconds(accessed != 0 ? accessed : modified);
  return ::SetFileTime(file.get(), nullptr, &read, &written) || FailWithLastError();
}

bool ApplyFileAttributes(const std::string& path, std::uint32_t attributes) {
  // The attribute bits a file may be given; 0 means an ordinary file.
  constexpr std::uint32_t kSettable = kAttributeReadOnly | kAttributeHidden | kAttributeSystem |
                                      kAttributeArchive | kAttributeNormal;
  std::uint32_t value = attributes & kSettable;
  if (value == 0) value = FILE_ATTRIBUTE_NORMAL;
  if (value != FILE_ATTRIBUTE_NORMAL) value &= ~static_cast<std::uint32_t>(kAttributeNormal);
  return ::SetFileAttributesW(WidePath(path).c_str(), value) || FailWithLastError();
}

bool SetFilePermissions(const std::string& path, std::uint32_t mode) {
  // Windows knows only "read-only" of a POSIX mode: a file nobody may write.
  const std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FailWithLastError();
  DWORD wanted = (mode & 0222) == 0 ? (attributes | FILE_ATTRIBUTE_READONLY)
                                    : (attributes & ~FILE_ATTRIBUTE_READONLY);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  return wanted == attributes || ::SetFileAttributesW(wide.c_str(), wanted) || FailWithLastError();
}

bool ApplyArchivedPermissions(const std::string& path, std::uint32_t mode) {
  // Of an archived mode only "nobody may write" has a meaning here, as the read-only bit; the
  // execute and special bits have none, and ACLs are left as the folder gives them.
  return SetFilePermissions(path, mode & 0777);
}

bool IsRegularFile(const std::string& path) {
  const std::wstring wide = WidePath(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // A link or junction is not taken as a file: what it leads to may lie anywhere.
  constexpr DWORD kNotAFile =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_REPARSE_POINT;
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & kNotAFile) != 0) return false;
  // Device names (CON, NUL, COM1, CONIN$, \\.\pipe\...) may answer with file attributes;
  // only a file on a disk is one. Opened for no access, so a file held by others still answers.
  Win32Handle file(::CreateFileW(wide.c_str(), 0,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && ::GetFileType(file.get()) == FILE_TYPE_DISK;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileW((WidePath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return names;
}

std::FILE* OpenNativeStream(const std::string& nativePath, const char* mode) {
  const std::wstring wide = WidePath(nativePath);
  if (wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  return ::_wfopen(wide.c_str(), WideFromUtf8(mode).c_str());
}

void StartWriteback(std::FILE*, std::uint64_t, std::uint64_t) {
  // The cache manager writes behind on its own; FlushFileBuffers would wait for it instead.
}

void StartReadahead(const std::string&, std::uint64_t) {
  // The cache manager reads ahead of a sequential reader on its own.
}

std::int64_t FreeSpace(const std::string& path) {
  // GetDiskFreeSpaceExW wants a folder; the file itself may not exist yet.
  std::wstring folder = FolderOf(WidePath(path));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER available{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return -1;
  // Quotas included: what this user may still write there.
  return available.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(available.QuadPart);
}

std::int64_t VolumeSize(const std::string& path) {
  std::wstring folder = FolderOf(WidePath(path));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER total{};
  if (!::GetDiskFreeSpaceExW(folder.c_str(), nullptr, &total, nullptr)) return -1;
  return total.QuadPart > static_cast<ULONGLONG>(INT64_MAX)
             ? INT64_MAX
             : static_cast<std::int64_t>(total.QuadPart);
}

void SplitPath(const std::string& path, std::string& drive, std::string& folder) {
  const CodePage cp = ActiveCodePage();
  std::size_t start = 0;
  drive.clear();
  if (path.size() >= 2 && path[1] == ':' && static_cast<unsigned char>(path[0]) < 0x80) {
    drive = path.substr(0, 2);
    start = 2;
  }
  const std::size_t last = LastSeparator(std::string_view(path).substr(start), cp);
  folder = last == std::string::npos ? std::string() : path.substr(start, last + 1);
}

}  // namespace platform
