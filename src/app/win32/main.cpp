// merovel-launcher.exe: shows the launcher's progress, brings the installation up to date and
// starts the main program. It reads no command line. The application's whole work is to run
// the launcher window modally; the process ends with that run, whatever the worker is doing.
#include <windows.h>
#include <commctrl.h>

#include "app/win32/LauncherDialog.h"

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int /*show*/) {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  app::LauncherDialog dialog;
  dialog.DoModal();
  return 0;
}
