#include "update/ProgramFolder.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace update {

namespace {

// Where the absolute part of a path begins: just after the drive's colon on Windows; a leading
// slash plays that part here, so the position is 0.
std::size_t RootEnd(const std::string& path, platform::CodePage cp) {
#ifdef _WIN32
  const std::size_t colon = platform::FindChar(path, ':', 0, cp);
  if (colon == std::string::npos || colon == 0) return std::string::npos;
  return colon + 1;
#else
  (void)cp;
  return !path.empty() && path[0] == '\\' ? 0 : std::string::npos;
#endif
}

}  // namespace

std::string GetModuleDir() {
  const platform::CodePage cp = platform::ActiveCodePage();
  // The executable's path in the system's own separators; the folder ends at the last one.
  const std::string exe = platform::ReplaceChar(platform::ExecutablePath(), '/', '\\', cp);
  const std::size_t last = platform::LastSeparator(exe, cp);
  if (last == std::string::npos) return {};
  return exe.substr(0, last + 1);
}

std::string EnterModuleDir() {
  std::string folder = GetModuleDir();
  platform::ChangeCurrentFolder(folder);
  return folder;
}

int CreateDirectoryChain(std::string path) {
  const platform::CodePage cp = platform::ActiveCodePage();
  path = platform::ReplaceChar(path, '/', '\\', cp);
  path = platform::ReplaceSubstring(path, "\\\\", "\\", cp);
  const std::size_t rootEnd = RootEnd(path, cp);
  if (rootEnd == std::string::npos) return 1;
  for (std::size_t sep = platform::FindChar(path, '\\', rootEnd, cp); sep != std::string::npos;
       sep = platform::FindChar(path, '\\', sep + 1, cp)) {
    // Folders that exist already, and the root, fail harmlessly.
    platform::CreateFolder(path.substr(0, sep + 1));
  }
  return 0;
}

}  // namespace update
