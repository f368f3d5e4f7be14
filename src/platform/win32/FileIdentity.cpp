// The identity on Win32: GetFileInformationByHandle gives the size, the last write time, the
// volume serial number and the file index; the change time, which no API that sets times can
// set, comes from GetFileInformationByHandleEx where the system gives it.
#include "platform/FileIdentity.h"

#include <windows.h>
#include <io.h>

#include <cstdint>

#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

// FILETIME counts 100-nanosecond steps from 1601; the identity counts nanoseconds from 1970.
constexpr std::int64_t kEpochDifferenceTicks = 116444736000000000LL;
constexpr std::int64_t kNanosecondsPerTick = 100;

std::int64_t Nanoseconds(std::int64_t ticks) {
  return ticks == 0 ? 0 : (ticks - kEpochDifferenceTicks) * kNanosecondsPerTick;
}

std::int64_t Ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

enum class Kind { File, Folder };

// A file on a disk, and of the kind asked for: a pipe, a console or another device that a
// device name opens is none.
bool IdentityOfHandle(HANDLE handle, Kind kind, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info)) {
    return false;
  }
  const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder != (kind == Kind::Folder)) return false;
  FileIdentity found;
  found.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  found.modified = Nanoseconds(Ticks(info.ftLastWriteTime));
  found.volume = info.dwVolumeSerialNumber;
  found.file = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  FILE_BASIC_INFO basic{};
  if (::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    found.changed = Nanoseconds(basic.ChangeTime.QuadPart);
  }
  identity = found;
  return true;
}

bool IdentityAt(const std::string& path, Kind kind, FileIdentity& identity) {
  // No access asked for: only the identity is read, and a file open elsewhere still answers.
  // Folders open only with backup semantics; links are followed.
  Win32Handle handle(::CreateFileW(WidePath(path).c_str(), FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle.valid() && IdentityOfHandle(handle.get(), kind, identity);
}

}  // namespace

bool IdentityOfFile(const std::string& path, FileIdentity& identity) {
  return IdentityAt(path, Kind::File, identity);
}

bool IdentityOfFolder(const std::string& path, FileIdentity& identity) {
  return IdentityAt(path, Kind::Folder, identity);
}

bool IdentityOfOpenFile(std::FILE* file, FileIdentity& identity) {
  if (file == nullptr) return false;
  const std::intptr_t handle = ::_get_osfhandle(::_fileno(file));
  if (handle == -1) return false;
  return IdentityOfHandle(reinterpret_cast<HANDLE>(handle), Kind::File, identity);
}

}  // namespace platform
