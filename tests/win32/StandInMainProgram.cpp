// A stand-in for the main program in the Windows end-to-end run: it records the arguments it
// was started with and the folder it was started in, one a line in UTF-8, into
// "started-with.txt" beside itself, and ends; started with "hold" it stays running for a
// minute first, as a main program in use while the launcher replaces it.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const wchar_t* text) {
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(length > 0 ? length : 1, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), length, nullptr, nullptr);
  utf8.resize(utf8.size() - 1);
  return utf8;
}

}  // namespace

int main() {
  // Wide names throughout: the program folder may hold characters of no ANSI code page.
  wchar_t exe[32768] = {};
  ::GetModuleFileNameW(nullptr, exe, 32768);
  std::wstring record = exe;
  record.erase(record.rfind(L'\\') + 1);
  record += L"started-with.txt";
  wchar_t cwd[32768] = {};
  ::GetCurrentDirectoryW(32768, cwd);
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::FILE* out = ::_wfopen(record.c_str(), L"wb");
  if (out == nullptr || argv == nullptr) return 1;
  std::fprintf(out, "cwd=%s\n", Utf8(cwd).c_str());
  bool hold = false;
  for (int i = 1; i < argc; ++i) {
    std::fprintf(out, "arg=%s\n", Utf8(argv[i]).c_str());
    hold = hold || std::wstring(argv[i]) == L"hold";
  }
  std::fclose(out);
  if (hold) ::Sleep(60000);
  return 0;
}
