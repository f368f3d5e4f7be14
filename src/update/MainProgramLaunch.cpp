#include "update/MainProgramLaunch.h"

#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "update/StatusTexts.h"

namespace update {

int LaunchMainProgramFrom(const std::string& folder, const std::string& website,
                          StatusView& view, ProgramMessage& message, PassLog* log) {
  const std::string path = folder + kMainProgramName;
  const std::string shown = platform::ToNativePath(path);  // as the system names it, for the log
  int result = 0;
  if (platform::PathExists(path)) {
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
