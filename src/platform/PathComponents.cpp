#include "platform/PathComponents.h"

namespace platform {

namespace {

// True when `test` holds for some component of `path`: a part between separators or at
// either end, found stepping by character.
template <typename Test>
bool AnyComponent(std::string_view path, CodePage cp, Test test) {
  std::size_t componentStart = 0;
  for (std::size_t pos = 0;; pos += CharLength(path, pos, cp)) {
    const bool atEnd = pos >= path.size();
    if (atEnd || IsPathSeparator(path[pos])) {
      if (test(path.substr(componentStart, pos - componentStart))) return true;
      if (atEnd) return false;
      componentStart = pos + 1;
    }
  }
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// The port number of COM1 or LPT1: one digit, or a superscript 1, 2 or 3 as the code page
// writes them (Windows takes "COM¹" for COM1). GBK has no superscript digits.
bool IsPortNumber(std::string_view text, CodePage cp) {
  const auto isSuperscript = [&](std::string_view one, std::string_view two,
                                 std::string_view three) {
    return text == one || text == two || text == three;
  };
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') return true;
  if (cp == CodePage::Utf8) return isSuperscript("\xC2\xB9", "\xC2\xB2", "\xC2\xB3");
  if (cp == CodePage::SingleByte) return isSuperscript("\xB9", "\xB2", "\xB3");
  return false;
}

bool IsDeviceName(std::string_view component, CodePage cp) {
  // The device is named by what stands before the first dot (or colon, where a stream name
  // would begin), without the blanks before it; the rest is ignored.
  std::size_t end = 0;
  while (end < component.size() && component[end] != '.' && component[end] != ':') {
    end += CharLength(component, end, cp);
  }
  std::string_view stem = component.substr(0, end);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (EqualsUpper(stem, device)) return true;
  }
  return stem.size() > 3 &&
         (EqualsUpper(stem.substr(0, 3), "COM") || EqualsUpper(stem.substr(0, 3), "LPT")) &&
         IsPortNumber(stem.substr(3), cp);
}

}  // namespace

std::size_t LastSeparator(std::string_view path, CodePage cp) {
  std::size_t last = std::string_view::npos;
  for (std::size_t pos = 0; pos < path.size(); pos += CharLength(path, pos, cp)) {
    if (IsPathSeparator(path[pos])) last = pos;
  }
  return last;
}

bool HasTwoDotComponent(std::string_view path, CodePage cp) {
  return AnyComponent(path, cp, [](std::string_view component) { return component == ".."; });
}

bool HasDeviceNameComponent(std::string_view path, CodePage cp) {
  return AnyComponent(path, cp,
                      [cp](std::string_view component) { return IsDeviceName(component, cp); });
}

}  // namespace platform
