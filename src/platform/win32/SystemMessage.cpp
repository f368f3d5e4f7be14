#include "platform/win32/SystemMessage.h"

#include <windows.h>

#include <cwctype>
#include <string_view>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

// The part of `path` after its last separator; `path` itself when it has none.
std::wstring LastPart(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// `text` as FormatMessageW leaves it with FORMAT_MESSAGE_IGNORE_INSERTS, its inserts filled:
// "%1" to "%99", each with an optional "!printf format!", become `insert`; "%%" is a percent
// sign, "%n" a blank, "%0" the end of the text. The arguments are never handed to
// FormatMessageW itself: a format in the message table (a "%1!s!" where nothing of that kind
// is passed) would read whatever memory the call finds.
std::wstring FillInserts(std::wstring_view text, const std::wstring& insert) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != L'%' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const wchar_t next = text[i + 1];
    if (next == L'0') break;
    if (next >= L'1' && next <= L'9') {
      std::size_t end = i + 2;
      if (end < text.size() && std::iswdigit(text[end])) ++end;
      if (end < text.size() && text[end] == L'!') {
        const std::size_t close = text.find(L'!', end + 1);
        if (close != std::wstring_view::npos) end = close + 1;
      }
      out += insert;
      i = end - 1;
    } else {
      out += next == L'n' ? L' ' : next;  // "%%", "%.", "%!" and the like stand for the sign
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string SystemMessage(unsigned long error, const std::string& subject, void* module) {
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : 0);
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(flags, module, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring raw = length > 0 && text != nullptr ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) ::LocalFree(text);
  const std::wstring insert = subject.empty() ? L"the file" : LastPart(WideFromUtf8(subject));
  std::wstring words = FillInserts(raw, insert);
  // One line: the texts end in ".\r\n" (an ideographic full stop in Chinese), and a long one
  // may break within.
  for (wchar_t& c : words) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  while (!words.empty() &&
         (words.back() == L' ' || words.back() == L'.' || words.back() == L'\x3002')) {
    words.pop_back();
  }
  return Utf8FromWide(words);
}

}  // namespace platform
