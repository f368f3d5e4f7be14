/*
 * Turns a path's text into comparable components, which TargetKey joins into one string;
 * IsSameTarget does without that key and ends by asking the file system.
 */
#include "update/TargetKey.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace update {

std::vector<std::string> ResolvedComponents(std::string_view path) {
  return ResolvedComponents(path, platform::ActiveCodePage());
}

std::vector<std::string> ResolvedComponents(std::string_view path, platform::CodePage cp) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // With <=, an empty path or a trailing separator gets one last round, whose empty component is
  // dropped below.
  while (start <= path.size()) {
    std::string component;
    std::size_t end = start;
    while (end < path.size() && !platform::IsPathSeparator(path[end])) {
      const std::size_t length = platform::CharLength(path, end, cp);
      char c = path[end];
      // Only a character of one byte is a letter that has a case.
      if (length == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      component += c;
      component.append(path.substr(end + 1, length - 1));
      end += length;
    }
    if (component != "..") {
      while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        component.pop_back();
      }
    }
    // Drops what doubled separators leave, and "." too, which the trimming has emptied:
    // "Data\.\A.TXT." gives "data" and "a.txt".
    if (!component.empty()) components.push_back(std::move(component));
    start = end + 1;
  }
  return components;
}

// ".." is kept, not resolved, so "a/../b" and "b" have different keys.
std::string TargetKey(std::string_view path) {
  std::string key;
  for (const std::string& component : ResolvedComponents(path)) {
    if (!key.empty()) key += '/';
    key += component;
  }
  return key;
}

// Text is compared first, so equal paths match even where no file exists yet.
bool IsSameTarget(const std::string& a, const std::string& b) {
  return platform::ToNativePath(a) == platform::ToNativePath(b) || platform::IsSameFile(a, b);
}

}  // namespace update
