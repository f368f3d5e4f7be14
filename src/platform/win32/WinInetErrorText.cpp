#include "platform/win32/WinInetErrorText.h"

#include <windows.h>

#include "platform/win32/SystemMessage.h"

namespace platform {

std::string WinInetErrorText(unsigned long error) {
  // FORMAT_MESSAGE_FROM_HMODULE with WinINet's module looks in its table first, then in the
  // system's (a refused connection may come back as a Winsock code). Wide, so that the words
  // reach the log as written, not as the ANSI code page can spell them.
  const std::string words = SystemMessage(error, {}, ::GetModuleHandleW(L"wininet.dll"));
  const std::string code = "error " + std::to_string(error);
  return words.empty() ? code : words + " (" + code + ")";
}

}  // namespace platform
