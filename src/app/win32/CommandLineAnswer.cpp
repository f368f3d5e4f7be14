#include "app/win32/CommandLineAnswer.h"

#include <windows.h>

#include <algorithm>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Handle.h"

namespace app {

namespace {

bool WriteAll(HANDLE out, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    DWORD step = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1 << 20));
    if (!::WriteFile(out, bytes.data() + written, chunk, &step, nullptr) || step == 0) {
      return false;
    }
    written += step;
  }
  return true;
}

bool WriteToConsole(HANDLE console, const std::wstring& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    DWORD step = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 4096));
    if (!::WriteConsoleW(console, text.data() + written, chunk, &step, nullptr) || step == 0) {
      return false;
    }
    written += step;
  }
  return true;
}

// A console takes its text in UTF-16, whatever its code page; a pipe or a file the bytes as
// they are, which a reader of the launcher's output takes as UTF-8.
bool WriteTo(HANDLE out, const std::string& text) {
  DWORD mode = 0;
  if (::GetFileType(out) == FILE_TYPE_CHAR && ::GetConsoleMode(out, &mode)) {
    return WriteToConsole(out, platform::WideFromUtf8(text));
  }
  return WriteAll(out, text);
}

bool Usable(HANDLE handle) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

}  // namespace

bool ShowCommandLineAnswer(const std::string& text, const std::string& title) {
  if (const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE); Usable(out)) {
    return WriteTo(out, text);
  }
  if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
    // The parent's prompt has usually been printed already: the answer starts on a line of
    // its own.
    platform::Win32Handle console(::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    const bool shown =
        console.valid() && WriteToConsole(console.get(), platform::WideFromUtf8("\n" + text));
    // Closed before the console it belongs to is let go.
    console.Close();
    ::FreeConsole();
    if (shown) return true;
  }
  return ::MessageBoxW(nullptr, platform::WideFromUtf8(text).c_str(),
                       platform::WideFromUtf8(title).c_str(), MB_OK | MB_ICONINFORMATION) != 0;
}

}  // namespace app
