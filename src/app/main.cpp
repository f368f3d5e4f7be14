// merovel-launcher: shows the launcher's progress, brings the installation up to date and
// starts the main program. It reads no argument.
#include <unistd.h>

#include <cstdio>

#include "app/ConsoleStatusView.h"
#include "update/StartupSequence.h"

int main() {
  // Neither object is ever destroyed: the worker may still be returning from its close request
  // when the process ends, and nothing may vanish under it.
  static auto* view = new app::ConsoleStatusView(stderr, ::isatty(STDERR_FILENO) != 0);
  static auto* window = new update::LauncherWindow{*view, *view};
  update::StartStartupWorker(window);
  view->WaitForClose();
  return 0;
}
