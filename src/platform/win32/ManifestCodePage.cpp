#include "platform/ManifestCodePage.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

// Code page 936 by number, never CP_ACP: the manifest is GBK whatever the system's own page.
constexpr UINT kGbk = 936;

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0x80) != 0) return false;
  }
  return true;
}

}  // namespace

// GBK to UTF-16 with the system's own table of code page 936, then to the UTF-8 that every path
// of the launcher is kept in (the file layer turns it into UTF-16 again at its calls).
bool FileNameFromManifest(std::string_view manifestText, std::string& fileName) {
  if (IsAscii(manifestText)) {
    fileName.assign(manifestText);
    return true;
  }
  const int size = static_cast<int>(manifestText.size());
  const int length =
      ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, manifestText.data(), size, nullptr, 0);
  if (length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(kGbk, MB_ERR_INVALID_CHARS, manifestText.data(), size, wide.data(), length);
  fileName = Utf8FromWide(wide);
  return true;
}

bool ManifestTextFromFileName(std::string_view fileName, std::string& manifestText) {
  if (IsAscii(fileName)) {
    manifestText.assign(fileName);
    return true;
  }
  const std::wstring wide = WideFromUtf8(fileName);
  if (wide.empty()) return false;  // no UTF-8
  const int size = static_cast<int>(wide.size());
  // No "best fit": a character GBK lacks must fail, not become a look-alike or '?'.
  BOOL defaulted = FALSE;
  const int length = ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr,
                                           0, nullptr, &defaulted);
  if (length <= 0 || defaulted) return false;
  manifestText.assign(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(kGbk, WC_NO_BEST_FIT_CHARS, wide.data(), size, manifestText.data(), length,
                        nullptr, &defaulted);
  return !defaulted;
}

}  // namespace platform
