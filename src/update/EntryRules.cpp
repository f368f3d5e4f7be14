#include "update/EntryRules.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace update {

bool HasTwoDotComponent(std::string_view localPath) {
  return platform::HasTwoDotComponent(localPath, platform::ActiveCodePage());
}

bool ReachesThroughAlias(const std::string& programFolder, std::string_view localPath) {
  const platform::CodePage cp = platform::ActiveCodePage();
  std::size_t start = 0;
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

bool IsZipUrl(std::string_view url) {
  return url.find(".zip") != std::string_view::npos || url.find("k7v") != std::string_view::npos;
}

}  // namespace update
