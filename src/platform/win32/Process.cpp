// Starting the main program through the shell, as a double click would: "open" on the file,
// with its argument, in the current folder. Nothing waits for it.
#include "platform/Process.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/WideText.h"
#include "platform/win32/Win32Error.h"

namespace platform {

namespace {

// A command-line argument quoted so that the program's runtime splits it back unchanged.
std::string QuoteArgument(const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  std::string parameters;
  for (const std::string& argument : arguments) {
    if (!parameters.empty()) parameters += ' ';
    parameters += QuoteArgument(argument);
  }
  // The shell may hand the request to COM objects; it asks for an apartment on this thread.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  // The shell takes no "\\?\" name: the program's ordinary full name, in UTF-16.
  const std::wstring file = WideFromUtf8(FullPath(program));
  const std::wstring wideParameters = WideFromUtf8(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = wideParameters.c_str();
  info.lpDirectory = nullptr;  // the current folder, which is the program folder
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  const DWORD error = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (!started) {
    // The reason for the log (LastErrorText), not whatever CoUninitialize left behind.
    ::SetLastError(error);
    return FailWithLastError(program);
  }
  return true;
}

}  // namespace platform
