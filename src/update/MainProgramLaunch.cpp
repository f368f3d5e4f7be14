#include "update/MainProgramLaunch.h"

#include "platform/FileSystem.h"
#include "platform/PathComponents.h"
#include "platform/Process.h"
#include "update/StatusTexts.h"

namespace update {

namespace {

// True when `path` is a link whose file lies outside `folder`, or leads nowhere the system can
// name. Starting through it would run, and "open" would change, a file the installation does
// not hold.
bool IsLinkLeavingFolder(const std::string& path, const std::string& folder) {
  if (platform::ObjectAt(path) != platform::ObjectKind::Link) return false;
  const std::string file = platform::ResolvedPath(path);
  const std::string inside = platform::ResolvedPath(folder);
  if (file.empty() || inside.empty()) return true;
  return file.size() <= inside.size() || file.compare(0, inside.size(), inside) != 0 ||
         !platform::IsPathSeparator(file[inside.size()]);
}

}  // namespace

int LaunchMainProgramFrom(const std::string& folder, const std::string& website, StatusView& view,
                          ProgramMessage& message, PassLog* log) {
  const std::string path = folder + kMainProgramName;
  const std::string shown = platform::ToNativePath(path);  // as the system names it, for the log
  int result = 0;
  if (platform::PathExists(path) && IsLinkLeavingFolder(path, folder)) {
    if (log != nullptr) {
      log->MainProgramNotStarted(
          shown, "a symbolic link leading outside the program folder, not followed");
    }
  } else if (platform::PathExists(path)) {
    // A start that cannot be carried out closes the window all the same: the user is no worse
    // off than with a launcher that never ran.
    const bool started = platform::StartDetached(path, {kMainProgramArgument});
    if (log != nullptr && started) log->MainProgramStarted(shown, kMainProgramArgument);
    if (log != nullptr && !started) log->MainProgramNotStarted(shown, platform::LastErrorText());
  } else {
    if (log != nullptr) log->MainProgramNotStarted(shown, "missing");
    message.ShowMessage(MissingProgramText(website));
    result = 1;
  }
  view.RequestClose();
  return result;
}

}  // namespace update
