// The application object: its whole work is to run one launcher window modally. The process
// ends when that run ends, whatever the worker is doing.
#pragma once

#include "app/gtk/LauncherDialog.h"

namespace app {

class LauncherApp {
 public:
  // `worker`: the launcher window's worker procedure (the startup sequence).
  explicit LauncherApp(LauncherDialog::WorkerProc worker = &update::StartupThreadProc);
  virtual ~LauncherApp() = default;
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  // Runs one LauncherDialog modally and returns false: the application then ends without a
  // loop of its own, and nothing waits for the worker. Needs gtk_init to have succeeded; call
  // once, on the thread that called it.
  virtual bool InitInstance();

 private:
  LauncherDialog::WorkerProc worker_;
};

}  // namespace app
