#include "update/StartupSequence.h"

#include "update/LogFile.h"
#include "update/MainProgramLaunch.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/StatusTexts.h"
#include "update/UpdatePass.h"

namespace update {

int RunStartup(StartupContext& context) {
  // First, because the update pass names its files relative to the current directory.
  EnterModuleDir();
  PassLog log(OpenLauncherLog());
  context.view.SetStatusText(StartupCheckingText());
  RunUpdatePass(context.view, &log);
  log.Totals();
  context.view.SetStatusText(StartupDoneText());
  LaunchMainProgram(context.view, context.message, &log);
  return 0;
}

unsigned StartupThreadProc(StartupContext* context) {
  RunStartup(*context);
  return 0;
}

}  // namespace update
