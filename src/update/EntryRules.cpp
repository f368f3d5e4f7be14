#include "update/EntryRules.h"

#include "platform/CodePage.h"
#include "platform/PathComponents.h"

namespace update {

bool HasTwoDotComponent(std::string_view localPath) {
  return platform::HasTwoDotComponent(localPath, platform::ActiveCodePage());
}

bool IsZipUrl(std::string_view url) {
  return url.find(".zip") != std::string_view::npos || url.find("k7v") != std::string_view::npos;
}

}  // namespace update
