#include "update/ProgramFolder.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/PathComponents.h"

namespace update {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the absolute part of a path begins: just after the drive's colon on Windows; a leading
// separator plays that part here, so the position is 0.
std::size_t RootEnd(const std::string& path, platform::CodePage cp) {
#ifdef _WIN32
  const std::size_t colon = platform::FindChar(path, ':', 0, cp);
  if (colon == std::string::npos || colon == 0) return std::string::npos;
  return colon + 1;
#else
  (void)cp;
  return !path.empty() && IsSeparator(path[0]) ? 0 : std::string::npos;
#endif
}

}  // namespace

std::string GetModuleDir() {
  // The folder as the system names it; the file layer takes that form, like any other.
  std::string drive;
  std::string folder;
  platform::SplitPath(platform::ExecutablePath(), drive, folder);
  if (folder.empty()) return {};
  return drive + folder;
}

std::string EnterModuleDir() {
  std::string folder = GetModuleDir();
  platform::ChangeCurrentFolder(folder);
  return folder;
}

int CreateDirectoryChain(std::string path) {
  // The path goes to the file layer as it stands, which turns its separators once; here they
  // are only found, either kind alike.
  const platform::CodePage cp = platform::ActiveCodePage();
  const std::size_t rootEnd = RootEnd(path, cp);
  if (rootEnd == std::string::npos) return 1;
  // The usual case, every file of a folder but its first: the whole chain is there already.
  const std::size_t last = platform::LastSeparator(path, cp);
  if (last != std::string::npos && last > rootEnd &&
      platform::IsDirectory(path.substr(0, last + 1))) {
    return 0;
  }
  // A run of separators names one step. Folders that exist already, and the root, fail
  // harmlessly.
  bool afterSeparator = false;
  for (std::size_t pos = rootEnd; pos < path.size(); pos += platform::CharLength(path, pos, cp)) {
    const bool separator = IsSeparator(path[pos]);
    if (separator && !afterSeparator) platform::CreateFolder(path.substr(0, pos + 1));
    afterSeparator = separator;
  }
  return 0;
}

}  // namespace update
