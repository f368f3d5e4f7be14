#include "manifest/TargetKey.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace update {

std::vector<std::string> ResolvedComponents(std::string_view path) {
  return ResolvedComponents(path, platform::ActiveCodePage());
}

namespace {

// Whether this system's file names ignore ASCII letter case and trailing dots and blanks.
#ifdef _WIN32
constexpr bool kWindowsNames = true;
#else
constexpr bool kWindowsNames = false;
#endif

// Calls `each` with every component of `path`, stepped by character in `cp`; with
// `windowsNames` as Windows resolves them (see ResolvedComponents), else as written. The view
// handed over lasts until the next call.
template <typename Each>
void ForEachComponent(std::string_view path, platform::CodePage cp, bool windowsNames, Each each) {
  std::string component;
  std::size_t start = 0;
  while (start <= path.size()) {
    component.clear();
    std::size_t end = start;
    while (end < path.size() && !platform::IsPathSeparator(path[end])) {
      const std::size_t length = platform::CharLength(path, end, cp);
      char c = path[end];
      // Only a character of one byte is a letter that has a case.
      if (windowsNames && length == 1 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      component += c;
      component.append(path.substr(end + 1, length - 1));
      end += length;
    }
    if (windowsNames && component != "..") {
      while (!component.empty() && (component.back() == '.' || component.back() == ' ')) {
        component.pop_back();
      }
    }
    if (!component.empty() && component != ".") each(std::string_view(component));
    start = end + 1;
  }
}

std::string Key(std::string_view path, platform::CodePage cp, bool windowsNames) {
  std::string key;
  ForEachComponent(path, cp, windowsNames, [&](std::string_view component) {
    if (!key.empty()) key += '/';
    key += component;
  });
  return key;
}

}  // namespace

std::vector<std::string> ResolvedComponents(std::string_view path, platform::CodePage cp) {
  std::vector<std::string> components;
  ForEachComponent(path, cp, true,
                   [&](std::string_view component) { components.emplace_back(component); });
  return components;
}

std::string TargetKey(std::string_view path) { return Key(path, platform::ActiveCodePage(), true); }

std::string SameFileKey(std::string_view path) {
  return SameFileKey(path, platform::ActiveCodePage());
}

std::string SameFileKey(std::string_view path, platform::CodePage cp) {
  return Key(path, cp, kWindowsNames);
}

bool IsSameTarget(const std::string& a, const std::string& b) {
  return platform::ToNativePath(a) == platform::ToNativePath(b) || platform::IsSameFile(a, b);
}

}  // namespace update
