#include "update/StartupSequence.h"

#include "update/LogFile.h"
#include "update/MainProgramLaunch.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/UpdatePass.h"

namespace update {

int RunStartup(StartupContext& context, const StartupConfig& config) {
  // First, because the update pass names its files relative to the current directory.
  const std::string programFolder = EnterModuleDir();
  PassLog log(OpenLauncherLog());
  context.view.SetStatusText(StartupCheckingText());
  RunUpdatePass(config.pass, programFolder, context.view, &log);
  log.Totals();
  context.view.SetStatusText(StartupDoneText());
  LaunchMainProgramFrom(programFolder, config.website, context.view, context.message, &log);
  return 0;
}

int RunStartup(StartupContext& context) { return RunStartup(context, BuiltInConfig()); }

unsigned StartupThreadProc(StartupContext* context) {
  RunStartup(*context);
  return 0;
}

}  // namespace update
