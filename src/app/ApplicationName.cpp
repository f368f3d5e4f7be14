/*
 * Cuts the application's name out of the executable's path, dropping the folders first so that the
 * search for the last dot sees the file name alone.
 */
#include "app/ApplicationName.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace app {

std::string ApplicationNameFromPath(const std::string& executablePath) {
  // Stepping by character, as every search in a path does.
  const std::size_t slash = platform::LastSeparator(executablePath, platform::ActiveCodePage());
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".launcher", ends up empty.
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ApplicationName() { return ApplicationNameFromPath(platform::ExecutablePath()); }

}  // namespace app
