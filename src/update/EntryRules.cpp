#include "update/EntryRules.h"

#include "platform/CodePage.h"

namespace update {

bool HasTwoDotComponent(std::string_view localPath) {
  const platform::CodePage cp = platform::ActiveCodePage();
  std::size_t componentStart = 0;
  for (std::size_t pos = 0;; pos += platform::CharLength(localPath, pos, cp)) {
    const bool atEnd = pos >= localPath.size();
    if (atEnd || localPath[pos] == '\\' || localPath[pos] == '/') {
      if (localPath.substr(componentStart, pos - componentStart) == "..") return true;
      if (atEnd) return false;
      componentStart = pos + 1;
    }
  }
}

bool IsZipUrl(std::string_view url) {
  return url.find(".zip") != std::string_view::npos || url.find("k7v") != std::string_view::npos;
}

}  // namespace update
