#include "update/StartupSequence.h"

#include "platform/FileSystem.h"
#include "update/LogFile.h"
#include "update/MainProgramLaunch.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/UpdatePass.h"

namespace update {

void RunStartup(StartupContext& context, const StartupConfig& config) {
  // First, because the update pass names its files relative to the current directory.
  std::string programFolder = config.programFolder;
  if (programFolder.empty()) {
    programFolder = EnterModuleDir();
  } else {
    platform::ChangeCurrentFolder(programFolder);
  }
  PassLog log(OpenLauncherLog(programFolder));
  context.view.SetStatusText(StartupCheckingText());
  RunUpdatePass(config.pass, programFolder, context.view, &log);
  log.Totals();
  context.view.SetStatusText(StartupDoneText());
  LaunchMainProgramFrom(programFolder, config.website, context.view, context.message, &log);
}

void RunStartup(StartupContext& context) { RunStartup(context, BuiltInConfig()); }

unsigned StartupThreadProc(StartupContext* context) {
  // The worker's top. The pass catches its own failures and logs them; what could still come
  // here (a status view failing outside the pass) has nowhere left to be shown, and must
  // neither end the process nor leave the window open.
  try {
    RunStartup(*context);
  } catch (...) {
    try {
      context->view.RequestClose();
    } catch (...) {
    }
  }
  return 0;
}

}  // namespace update
