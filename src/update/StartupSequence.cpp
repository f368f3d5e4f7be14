#include "update/StartupSequence.h"

#include <memory>
#include <thread>

#include "res/Texts.h"
#include "update/LogFile.h"
#include "update/MainProgramLaunch.h"
#include "update/PassLog.h"
#include "update/ProgramFolder.h"
#include "update/UpdatePass.h"

namespace update {

int RunStartup(LauncherWindow& window) {
  // First, because the update pass names its files relative to the current directory.
  EnterModuleDir();
  PassLog log(OpenLauncherLog());
  window.view.SetStatusText(texts::kStartupChecking);
  RunUpdatePass(window.view, &log);
  log.Totals();
  window.view.SetStatusText(texts::kStartupDone);
  LaunchMainProgram(window.view, window.message, &log);
  return 0;
}

unsigned StartupThreadProc(LauncherWindow* window) {
  RunStartup(*window);
  return 0;
}

void StartStartupWorker(LauncherWindow* window) {
  std::thread(StartupThreadProc, window).detach();
}

}  // namespace update
