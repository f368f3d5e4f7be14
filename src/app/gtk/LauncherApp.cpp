#include "app/gtk/LauncherApp.h"

#include <glib.h>

#include "app/ApplicationName.h"

namespace app {

LauncherApp::LauncherApp(LauncherDialog::WorkerProc worker) : worker_(worker) {}

bool LauncherApp::InitInstance() {
  // The application is named after its executable; the window layer uses the name for the
  // window's class.
  const std::string name = ApplicationName();
  if (!name.empty() && g_get_prgname() == nullptr) g_set_prgname(name.c_str());

  LauncherDialog dialog(worker_);
  dialog.DoModal();
  return false;
}

}  // namespace app
