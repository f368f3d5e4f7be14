#include "app/ApplicationName.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"

namespace app {

std::string ApplicationNameFromPath(const std::string& executablePath) {
  const platform::CodePage cp = platform::ActiveCodePage();
#ifdef _WIN32
  // Windows paths separate by backslash too; stepping by character keeps a GBK trail byte
  // 0x5C from counting as one.
  const std::size_t slash =
      platform::ReverseFindChar(platform::ReplaceChar(executablePath, '\\', '/', cp), '/', cp);
#else
  const std::size_t slash = platform::ReverseFindChar(executablePath, '/', cp);
#endif
  std::string name = slash == std::string::npos ? executablePath : executablePath.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

std::string ApplicationName() { return ApplicationNameFromPath(platform::ExecutablePath()); }

}  // namespace app
