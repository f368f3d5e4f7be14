// WinINet's words for its failures reach the log in UTF-8 whatever the system's code page: the
// tests run under code page 936, where the ANSI form of a translated message is GBK.
#include <winsock2.h>
#include <windows.h>
#include <wininet.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win32/WinInetErrorText.h"

namespace {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsUtf8(const std::string& text) {
  return ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                               static_cast<int>(text.size()), nullptr, 0) > 0 ||
         text.empty();
}

TEST(WinInetErrorTextTest, WinInetsOwnAndTheSystemsCodesAreNamedInUtf8) {
  // WinINet's table is loaded with the module, as the client has it.
  ASSERT_NE(::LoadLibraryW(L"wininet.dll"), nullptr);
  struct Case {
    unsigned long code;
    const char* suffix;
  };
  for (const Case& c :
       {Case{ERROR_INTERNET_TIMEOUT, " (error 12002)"},
        Case{ERROR_INTERNET_NAME_NOT_RESOLVED, " (error 12007)"},
        Case{ERROR_INTERNET_CANNOT_CONNECT, " (error 12029)"},
        Case{ERROR_INTERNET_CONNECTION_ABORTED, " (error 12030)"},
        Case{ERROR_ACCESS_DENIED, " (error 5)"}, Case{WSAECONNREFUSED, " (error 10061)"}}) {
    const std::string text = platform::WinInetErrorText(c.code);
    SCOPED_TRACE(text);
    EXPECT_TRUE(IsUtf8(text));
    // Words of the system's before the code, not the code alone, and no line break left.
    const std::string suffix = c.suffix;
    ASSERT_GT(text.size(), suffix.size() + 1);
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  }
  // A code that no table holds is named by its number.
  EXPECT_EQ(platform::WinInetErrorText(12999), "error 12999");
}

}  // namespace
