#include "update/EntryRules.h"

#include <cstdio>

#include "platform/CodePage.h"
#include "platform/ManifestCodePage.h"
#include "platform/PathComponents.h"

namespace update {

bool HasTwoDotComponent(std::string_view localPath) {
  return platform::HasTwoDotComponent(localPath, platform::ActiveCodePage());
}

bool HasDeviceNameComponent(std::string_view localPath) {
  return platform::HasDeviceNameComponent(localPath, platform::ActiveCodePage());
}

bool LocalFileName(std::string_view localPath, std::string& fileName) {
  if (platform::FileNameFromManifest(localPath, fileName)) return true;
  fileName.clear();
  for (const char c : localPath) {
    // Where char is signed, 0xC4 would be negative and pass as ASCII without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      fileName += c;
    } else {
      // Byte 0xC4 gives four characters and a terminator, five of the eight.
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

}  // namespace update
