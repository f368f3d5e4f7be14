#include "platform/win32/WideText.h"

#include <windows.h>

namespace platform {

namespace {

bool StartsWith(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What GetFullPathNameW makes of `path`; `path` itself when the system cannot say.
std::wstring SystemFullPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int attempt = 0; size != 0 && attempt < 4; ++attempt) {
    std::wstring full(size, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (got == 0) break;
    if (got < size) {
      full.resize(got);
      return full;
    }
    size = got;  // the current folder changed in between: the size it needs now
  }
  return path;
}

// `path` (UTF-8) in UTF-16 with `/` turned into `\`.
std::wstring NativeWide(const std::string& path) {
  std::wstring wide = WideFromUtf8(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  return wide;
}

bool IsVerbatimOrDevice(std::wstring_view path) {
  return StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\");
}

}  // namespace

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::wstring WidePath(const std::string& path) {
  const std::wstring wide = NativeWide(path);
  if (wide.empty() || IsVerbatimOrDevice(wide)) return wide;
  const std::wstring full = SystemFullPath(wide);
  // A device name comes back as "\\.\NUL" and is left so: it names no file on a disk.
  if (IsVerbatimOrDevice(full)) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string FullPath(const std::string& path) {
  const std::wstring wide = NativeWide(path);
  if (wide.empty() || IsVerbatimOrDevice(wide)) return Utf8FromWide(wide);
  return Utf8FromWide(SystemFullPath(wide));
}

}  // namespace platform
