/*
 * Tests a manifest entry's path and address by their text, looks at the disk only for possible
 * aliases, and bounds a package's size. Path searches are told the code page, because in GBK the
 * second byte of a character can equal '\' or '~'.
 */
#include "manifest/EntryRules.h"

#include <cstdio>

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/ManifestCodePage.h"
#include "platform/PathComponents.h"

namespace update {

bool HasTwoDotComponent(std::string_view localPath) {
  return platform::HasTwoDotComponent(localPath, platform::ActiveCodePage());
}

bool ReachesThroughAlias(const std::string& programFolder, std::string_view localPath) {
  const platform::CodePage cp = platform::ActiveCodePage();
  std::size_t start = 0;
  // The end of the text counts as a separator, so the last component is checked too, and the
  // function returns there before CharLength is asked about a position past the end.
  for (std::size_t pos = 0;; pos += platform::CharLength(localPath, pos, cp)) {
    const bool atEnd = pos >= localPath.size();
    if (atEnd || platform::IsPathSeparator(localPath[pos])) {
      // Only a name with a '~' can be an alias: the others cost no look at the disk.
      const std::string_view component = localPath.substr(start, pos - start);
      if (platform::FindChar(component, '~', 0, cp) != std::string_view::npos &&
          platform::IsAliasName(programFolder + std::string(localPath.substr(0, pos)))) {
        return true;
      }
      if (atEnd) return false;
      start = pos + 1;
    }
  }
}

bool HasDeviceNameComponent(std::string_view localPath) {
  return platform::HasDeviceNameComponent(localPath, platform::ActiveCodePage());
}

bool HasColon(std::string_view localPath) {
  return platform::FindChar(localPath, ':', 0, platform::ActiveCodePage()) !=
         std::string_view::npos;
}

bool LocalFileName(std::string_view localPath, std::string& fileName) {
  if (platform::FileNameFromManifest(localPath, fileName)) return true;
  fileName.clear();
  for (const char c : localPath) {
    // Where char is signed, a byte of 0x80 or more is negative and would pass for ASCII without
    // this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      fileName += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      fileName += code;
    }
  }
  return false;
}

bool IsZipUrl(std::string_view url) {
  return url.find(".zip") != std::string_view::npos || url.find("k7v") != std::string_view::npos;
}

std::uint64_t PackagedSizeBound(std::uint64_t size) {
  constexpr std::uint64_t kPackageHeaders = 256 << 10;
  // For 1 MiB this is 1048576 + 4096 + 262144 = 1314816 bytes.
  return size + size / 256 + kPackageHeaders;
}

}  // namespace update
