/*
 * Gives a file's whole content as memory, either an existing file for reading or a new one of
 * fixed size for writing. Opening or creating first drops what the object held, then builds file
 * handle, mapping and view in that order, and stores them in the members only once the view
 * exists, so a failed call leaves the object empty. Close takes the three down in reverse and
 * reports failures, while the destructor does the same silently, so a writer calls Close to learn
 * whether its data went out.
 */
#include "platform/MappedFile.h"

#include <windows.h>

#include <limits>

#include "platform/FileSystem.h"
#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"
#include "platform/win32/Win32Handle.h"

namespace platform {

namespace {

// Call this straight after the failing system call, since another call in between could replace
// the error it reports.
std::string FailureText(const char* step) {
  FailWithLastError();
  return std::string(step) + ": " + LastErrorText();
}

// Turns away devices such as NUL, pipes and folders; a file whose information cannot be read
// counts as unsuitable too.
bool IsDiskFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

MappedFile::~MappedFile() { Release(); }

// Harmless on an empty object: null and -1 mark what is not held, and resetting them prevents a
// second close.
void MappedFile::Release() {
  if (data_ != nullptr) ::UnmapViewOfFile(data_);
  if (mapping_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  if (file_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(file_));
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
  file_ = -1;
  mapping_ = -1;
}

bool MappedFile::OpenRead(const std::string& path, std::string& reason) {
  Release();
  // Shared for reading only: nobody may change the file while its bytes are referred to.
  Win32Handle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return reason = FailureText("cannot open"), false;
  if (!IsDiskFile(file.get())) return reason = "not a regular file", false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    return reason = FailureText("cannot read its size"), false;
  }
  const auto bytes = static_cast<std::uint64_t>(size.QuadPart);
  // Matters where size_t has 32 bits: a 5 GiB file is refused there.
  if (bytes > std::numeric_limits<std::size_t>::max()) return reason = "too large to map", false;
  // Windows cannot map an empty file, so one opens successfully with a null data_ and size_ 0.
  if (bytes > 0) {
    Win32Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.valid()) return reason = FailureText("cannot map"), false;
    void* at = ::MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (at == nullptr) return reason = FailureText("cannot map"), false;
    data_ = static_cast<unsigned char*>(at);
    size_ = bytes;
    mapping_ = reinterpret_cast<std::intptr_t>(mapping.release());
  }
  file_ = reinterpret_cast<std::intptr_t>(file.release());
  return true;
}

bool MappedFile::Create(const std::string& path, std::uint64_t size, std::string& reason) {
  Release();
  if (size > std::numeric_limits<std::size_t>::max() ||
      size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
    return reason = "too large to map", false;
  }
  // Share mode 0 keeps others from opening the file until it is closed. CREATE_ALWAYS empties an
  // existing file at once, even if a later step fails.
  Win32Handle file(::CreateFileW(WidePath(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                 CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return reason = FailureText("cannot create"), false;
  if (!IsDiskFile(file.get())) return reason = "not a regular file", false;
  if (size > 0) {
    // Setting the end allocates the file's clusters: a full disk shows here, never as a fault
    // in a write through the mapping.
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
      return reason = FailureText("no room for the file"), false;
    }
    // The size goes in as two halves: 0x180000000 becomes high 1 and low 0x80000000.
    Win32Handle mapping(::CreateFileMappingW(file.get(), nullptr, PAGE_READWRITE,
                                             static_cast<DWORD>(size >> 32),
                                             static_cast<DWORD>(size & 0xffffffffu), nullptr));
    if (!mapping.valid()) return reason = FailureText("cannot map"), false;
    void* at = ::MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
    if (at == nullptr) return reason = FailureText("cannot map"), false;
    data_ = static_cast<unsigned char*>(at);
    size_ = size;
    mapping_ = reinterpret_cast<std::intptr_t>(mapping.release());
  }
  writable_ = true;
  file_ = reinterpret_cast<std::intptr_t>(file.release());
  return true;
}

// Every step runs even after a failure, but `ok` lets only the first one set `reason`.
bool MappedFile::Close(std::string& reason) {
  bool ok = true;
  if (writable_ && data_ != nullptr && !::FlushViewOfFile(data_, 0)) {
    reason = FailureText("cannot write the mapped file");
    ok = false;
  }
  if (data_ != nullptr && !::UnmapViewOfFile(data_) && ok) {
    reason = FailureText("cannot unmap");
    ok = false;
  }
  data_ = nullptr;
  if (mapping_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  mapping_ = -1;
  if (file_ != -1 && !::CloseHandle(reinterpret_cast<HANDLE>(file_)) && ok) {
    reason = FailureText("cannot close");
    ok = false;
  }
  file_ = -1;
  // The handles and view are already cleared, so this only resets size_ and writable_.
  Release();
  return ok;
}

// Runs `work` directly on the calling thread; true means only that it returned.
bool AccessMappings(void (*work)(void*), void* context) {
  work(context);
  return true;
}

}  // namespace platform
