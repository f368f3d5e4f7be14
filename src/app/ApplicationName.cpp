#include "app/ApplicationName.h"

#include "platform/FileSystem.h"

namespace app {

std::string ApplicationNameFromPath(const std::string& executablePath) {
  const std::size_t slash = executablePath.rfind('/');
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ApplicationName() { return ApplicationNameFromPath(platform::ExecutablePath()); }

}  // namespace app
