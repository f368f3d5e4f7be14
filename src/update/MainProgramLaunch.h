// The last step of every start: run the main program and close the launcher window.
#pragma once

#include <string>

#include "update/PassLog.h"
#include "update/StatusView.h"

namespace update {

// The main program's file name in the program folder, and its one argument.
inline constexpr char kMainProgramName[] = "qtpdmain.exe";
inline constexpr char kMainProgramArgument[] = "run";

// Starts `folder` + "qtpdmain.exe" with "run" when any directory entry of that name exists (a
// folder counts: asking to open it simply fails, unreported); otherwise shows the
// missing-program message, ending with the maker's web site `website`, and waits until it is
// dismissed. A symbolic link there whose file lies outside `folder` is not followed: nothing is
// started or changed through it, and the log says why. In both cases it then asks the
// window to close and returns once the window has handled that.
// Result 0 when the start was requested, 1 when the main program is missing. The start, or why
// there was none, goes to `log` when one is given.
// Called on the startup worker.
int LaunchMainProgramFrom(const std::string& folder, const std::string& website, StatusView& view,
                          ProgramMessage& message, PassLog* log = nullptr);

}  // namespace update
