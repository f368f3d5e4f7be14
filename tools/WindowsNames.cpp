#include "WindowsNames.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "manifest/EntryRules.h"
#include "platform/ManifestCodePage.h"

namespace release_tool {

namespace {

bool IsRefusedCharacter(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || std::string_view(":<>\"|?*").find(c) != std::string_view::npos;
}

// The upper-case letter of `c` where Windows' names have one, for the letters GBK carries
// (Latin, Greek, Cyrillic, Roman numerals, full-width Latin); other characters stand as they
// are. Names are compared only once they passed ManifestPathOf, so no other letter occurs.
char32_t UpperOf(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
      (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F) ||
      (c >= 0xFF41 && c <= 0xFF5A)) {
    return c - 0x20;
  }
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;    // ё and its row
  if (c >= 0x2170 && c <= 0x217F) return c - 0x10;  // small Roman numerals
  return c;
}

// `text` (UTF-8) with every letter upper-case, as code points.
std::u32string Folded(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out += UpperOf(c);
    i += length;
  }
  return out;
}

}  // namespace

const char* WindowsNameProblem(const std::string& slashPath) {
  if (update::HasDeviceNameComponent(slashPath)) {
    return "a part of its name is a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, "
           "CONIN$, CONOUT$, with or without an extension), which Windows opens as the device";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(slashPath.find('/', start), slashPath.size());
    for (std::size_t i = start; i < end; ++i) {
      if (IsRefusedCharacter(slashPath[i])) {
        return "its name holds a character Windows refuses in file names (one of :<>\"|?* or "
               "a control character)";
      }
    }
    if (end > start && (slashPath[end - 1] == '.' || slashPath[end - 1] == ' ')) {
      return "a part of its name ends in a dot or blank, which Windows drops, so the launcher "
             "would never find the file under its name";
    }
    if (end == slashPath.size()) return nullptr;
    start = end + 1;
  }
}

bool ManifestPathOf(const std::string& localPath, std::string& manifestPath) {
  std::string readBack;
  return platform::ManifestTextFromFileName(localPath, manifestPath) &&
         update::LocalFileName(manifestPath, readBack) && readBack == localPath;
}

std::vector<std::pair<std::size_t, std::size_t>> CaseClashes(
    const std::vector<ReleaseFile>& files) {
  // Every file's name and every folder above it, folded; the first file that gives each.
  std::map<std::u32string, std::size_t> fileNames, folderNames;
  std::vector<std::pair<std::size_t, std::size_t>> clashes;
  const auto clash = [&](std::size_t a, std::size_t b) {
    clashes.emplace_back(std::min(a, b), std::max(a, b));
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::u32string name = Folded(files[i].slashPath);
    if (const auto [at, added] = fileNames.emplace(name, i); !added) clash(at->second, i);
    if (const auto folder = folderNames.find(name); folder != folderNames.end()) {
      clash(folder->second, i);
    }
    for (std::size_t slash = name.find(U'/'); slash != std::u32string::npos;
         slash = name.find(U'/', slash + 1)) {
      const std::u32string above = name.substr(0, slash);
      folderNames.emplace(above, i);
      if (const auto file = fileNames.find(above); file != fileNames.end()) clash(file->second, i);
    }
  }
  return clashes;
}

}  // namespace release_tool
