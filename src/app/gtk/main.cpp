// merovel-launcher: shows the launcher's progress, brings the installation up to date and
// starts the main program. It reads no argument.
//
// With a display it runs as the launcher window; when no display can be opened, the same
// sequence runs with its status on standard error.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

#include "app/ConsoleStatusView.h"
#include "app/StartupWorker.h"
#include "app/gtk/LauncherApp.h"
#include "update/StartupSequence.h"

namespace {

app::LauncherApp theApp;

int RunOnConsole() {
  // Never destroyed: the worker may still be returning from its close request when the
  // process ends, and the view may not vanish under it.
  static auto* view = new app::ConsoleStatusView(stderr, ::isatty(STDERR_FILENO) != 0);
  std::thread worker = app::StartWorker(&update::StartupThreadProc, nullptr, *view, *view);
  view->WaitForClose();
  // Nothing is left for the worker after its close request but to return. Letting it finish
  // keeps its thread's own clean-up (per-thread library state) from racing the process's exit.
  worker.join();
  return 0;
}

}  // namespace

int main() {
  // No arguments go to GTK either: the launcher reads no command line.
  if (!gtk_init_check(nullptr, nullptr)) return RunOnConsole();
  theApp.InitInstance();
  return 0;
}
