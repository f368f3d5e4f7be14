// The Windows launcher window: a dialog from resource template 102, without caption or border,
// 400 x 300 pixels and centred, painting the splash picture under the status label (control
// 1000) and the segmented progress bar (control 1001). Its system menu holds the About item.
// Escape and Enter never end it; the worker's close request (WM_CLOSE) does.
//
// Everything here runs on the window's thread except the worker, which reaches the window only
// through its status view (Win32StatusView).
#pragma once

#include <windows.h>

#include <memory>

#include "app/StartupWorker.h"
#include "app/win32/Win32StatusView.h"

namespace app {

class LauncherDialog {
 public:
  // The worker's procedure, started on a detached thread as the last step of the window's
  // initialisation. Nothing joins, stops or waits for it.
  using WorkerProc = app::WorkerProc;

  explicit LauncherDialog(WorkerProc worker = &update::StartupThreadProc);
  LauncherDialog(const LauncherDialog&) = delete;
  LauncherDialog& operator=(const LauncherDialog&) = delete;
  virtual ~LauncherDialog();

  // Creates the window, runs its modal loop until the close request and returns the result
  // (IDCANCEL). Call once.
  int DoModal();

 private:
  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
  void OnInitDialog();
  void OnSysCommand(WPARAM id);
  void PaintBackground(HDC dc);
  void PaintIcon();

  WorkerProc worker_;
  HWND window_ = nullptr;
  HICON icon_ = nullptr;
  HICON smallIcon_ = nullptr;
  HBITMAP splash_ = nullptr;
  std::shared_ptr<Win32StatusView> view_;  // shared with the worker, which may outlive the window
};

}  // namespace app
