// The Windows launcher window: a dialog from resource template 102, without caption or border,
// 400 x 300 pixels at 96 DPI and centred, painting the splash picture under the status label
// (control 1000) and the segmented progress bar (control 1001). Its system menu holds the About
// item. Escape and Enter never end it; the worker's close request (WM_CLOSE) does.
//
// The process is per-monitor DPI aware (see Launcher.manifest.in), so the system does not
// stretch the window: it lays itself out at its monitor's DPI (DpiLayout.h), and again when it
// is moved to a monitor of another DPI or the scaling changes (WM_DPICHANGED).
//
// Everything here runs on the window's thread except the worker, which reaches the window only
// through its status view (Win32StatusView).
#pragma once

#include <windows.h>

#include <memory>
#include <thread>

#include "app/StartupWorker.h"
#include "app/win32/Win32StatusView.h"

namespace app {

class LauncherDialog {
 public:
  // The worker's procedure, started on a thread of its own as the last step of the window's
  // initialisation. The window owns that thread and joins it once its modal run has ended,
  // before DoModal returns: the worker's last act is the close request, so normally it has
  // only its return left; a window ended otherwise waits until the worker has done its work,
  // which no longer reaches the window. Nothing of the worker outlives the process's main
  // thread, which then goes on to the runtime's exit.
  using WorkerProc = app::WorkerProc;

  explicit LauncherDialog(WorkerProc worker = &update::StartupThreadProc);
  LauncherDialog(const LauncherDialog&) = delete;
  LauncherDialog& operator=(const LauncherDialog&) = delete;
  virtual ~LauncherDialog();

  // Creates the window, runs its modal loop until the close request, joins the worker and
  // returns the result (IDCANCEL). Call once.
  int DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  // Sizes the window and places its controls and font for `dpi`, keeping the window's top left
  // corner, or moving it to `placeAt` when given.
  void LayOut(unsigned dpi, const POINT* placeAt);
  void OnSysCommand(WPARAM id);
  void PaintBackground(HDC dc);
  void PaintIcon();

  WorkerProc worker_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HBITMAP splash_ = nullptr;
  HFONT labelFont_ = nullptr;  // the dialog's font made again at the window's DPI, for the label
  std::shared_ptr<Win32StatusView> view_;  // shared with the worker, which may outlive the window
  std::thread workerThread_;               // joined at the end of DoModal
};

}  // namespace app
