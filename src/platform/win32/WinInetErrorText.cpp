#include "platform/win32/WinInetErrorText.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace platform {

std::string WinInetErrorText(unsigned long error) {
  // FORMAT_MESSAGE_FROM_HMODULE with WinINet's module looks in its table first, then in the
  // system's (a refused connection may come back as a Winsock code). Wide, so that the words
  // reach the log as written, not as the ANSI code page can spell them.
  wchar_t* text = nullptr;
  const HMODULE wininet = ::GetModuleHandleW(L"wininet.dll");
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS |
                      (wininet != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  const DWORD length =
      ::FormatMessageW(flags, wininet, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring words = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  while (!words.empty() &&
         (words.back() == L'\n' || words.back() == L'\r' || words.back() == L' ' ||
          words.back() == L'.' || words.back() == L'\x3002')) {  // an ideographic full stop as well
    words.pop_back();
  }
  const std::string code = "error " + std::to_string(error);
  return words.empty() ? code : Utf8FromWide(words) + " (" + code + ")";
}

}  // namespace platform
