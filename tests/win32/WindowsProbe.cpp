// What the Windows end-to-end run asks of the system as a Windows program sees it, written in
// UTF-8 to standard output:
//   windows-probe texts TITLE        the title of the top-level window titled TITLE, then the
//                                    text of each of its controls, each followed by a NUL byte;
//                                    waits up to 30 s for the window
//   windows-probe short-name PATH    the short (8.3) alias of PATH's last component
//   windows-probe list FOLDER        the names in FOLDER as the system stores them, each
//                                    followed by a NUL byte
//   windows-probe code-page          the ANSI code page (GetACP), in decimal
// Arguments are read in UTF-16, so they may hold any character whatever the code page.
// Exit status 0 done, 1 nothing found, 2 usage.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void Write(const std::wstring& text, bool withNul) {
  std::string utf8(text.size() * 4 + 1, '\0');
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                            static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(length > 0 ? length : 0);
  if (withNul) utf8 += '\0';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), utf8.data(), static_cast<DWORD>(utf8.size()),
              &written, nullptr);
}

// A window's text asked of its own thread, as the window shows it.
std::wstring TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) {
    return {};
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 5000, &got);
  text.resize(got);
  return text;
}

BOOL CALLBACK WriteControl(HWND control, LPARAM) {
  Write(TextOf(control), true);
  return TRUE;
}

int Texts(const wchar_t* title) {
  HWND window = nullptr;
  for (int attempt = 0; attempt < 300 && window == nullptr; ++attempt) {
    window = ::FindWindowW(nullptr, title);
    if (window == nullptr) ::Sleep(100);
  }
  if (window == nullptr) return 1;
  Write(TextOf(window), true);
  ::EnumChildWindows(window, &WriteControl, 0);
  return 0;
}

int ShortName(const wchar_t* path) {
  wchar_t shortPath[32768] = {};
  const DWORD got = ::GetShortPathNameW(path, shortPath, 32768);
  if (got == 0 || got >= 32768) return 1;
  const std::wstring name(shortPath, got);
  Write(name.substr(name.find_last_of(L'\\') + 1), false);
  return 0;
}

int List(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 1;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") Write(name, true);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 2;
  const std::wstring command = argv[1];
  if (command == L"texts" && argc == 3) return Texts(argv[2]);
  if (command == L"short-name" && argc == 3) return ShortName(argv[2]);
  if (command == L"list" && argc == 3) return List(argv[2]);
  if (command == L"code-page" && argc == 2) {
    Write(std::to_wstring(::GetACP()), false);
    return 0;
  }
  return 2;
}
