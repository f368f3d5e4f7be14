#include "platform/PathComponents.h"

namespace platform {

std::size_t LastSeparator(std::string_view path, CodePage cp) {
  std::size_t last = std::string_view::npos;
  for (std::size_t pos = 0; pos < path.size(); pos += CharLength(path, pos, cp)) {
    if (IsPathSeparator(path[pos])) last = pos;
  }
  return last;
}

bool HasTwoDotComponent(std::string_view path, CodePage cp) {
  std::size_t componentStart = 0;
  for (std::size_t pos = 0;; pos += CharLength(path, pos, cp)) {
    const bool atEnd = pos >= path.size();
    if (atEnd || IsPathSeparator(path[pos])) {
      if (path.substr(componentStart, pos - componentStart) == "..") return true;
      if (atEnd) return false;
      componentStart = pos + 1;
    }
  }
}

}  // namespace platform
