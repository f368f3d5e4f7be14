/*
 * Tells folders named by content from others, by length and lowercase hexadecimal digits alone.
 */
#include "SiteLayout.h"

namespace release_tool {

bool IsContentFolderName(const std::string& name) {
  if (name.size() != 32) return false;
  for (const char c : name) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace release_tool
