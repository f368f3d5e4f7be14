// The launcher window: a borderless 400 x 300 splash showing the product's picture, with the
// status label and the progress bar over its plain lower edge. While it initialises it starts
// the one worker that does the launcher's real work; the worker's close request ends its modal
// run.
//
// On GTK the window is an undecorated, non-resizable toplevel centred on the screen, with a
// taskbar entry, the title "Merovel v1.2" and the launcher's icon. A context menu (right click,
// Alt+Space) stands in for the system menu and holds the About item. Escape is consumed; the
// window layer's own close (delete-event) ends the run like cancel.
//
// Everything here runs on the window's thread (the thread that called gtk_init) except the
// worker, which reaches the window only through its status view (GtkStatusView).
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "app/LauncherLayout.h"
#include "app/StartupWorker.h"
#include "app/gtk/GObjectPtr.h"
#include "app/gtk/GtkStatusView.h"
#include "app/gtk/SegmentedProgressBar.h"
#include "app/gtk/StatusLabel.h"

namespace app {

class LauncherDialog : private GtkStatusView::Target {
 public:
  // The worker's procedure, started on a detached thread of its own as the last step of the
  // window's initialisation. Nothing joins, stops or waits for it.
  using WorkerProc = app::WorkerProc;

  // The modal result of every end, numbered as the dialog framework numbers it.
  static constexpr int kResultCancel = 2;
  // The About item's command; any identifier 0x10 to 0x1F opens the About box.
  static constexpr unsigned kAboutCommand = app::kAboutCommand;

  // Creates nothing yet; the window exists only during DoModal.
  explicit LauncherDialog(WorkerProc worker = &update::StartupThreadProc);
  ~LauncherDialog() override;
  LauncherDialog(const LauncherDialog&) = delete;
  LauncherDialog& operator=(const LauncherDialog&) = delete;

  // Creates and initialises the window (which starts the worker), shows it and runs its loop
  // until EndDialog; then the status view is detached and the window destroyed, whatever the
  // worker is doing. Returns the result given to EndDialog. Call once.
  int DoModal();

  // A command from the system menu's place, whose one item is About: 0x10..0x1F opens the
  // About box (a nested modal loop). The window layer closes and iconifies the window itself.
  void OnSysCommand(unsigned id);

  // Ends the modal run with `result` once control is back in DoModal's loop (so a close that
  // comes while the About box is open takes effect when the box has closed).
  void EndDialog(int result);

 private:
  void OnInitDialog();
  void PopUpSystemMenu(const GdkEvent* trigger, bool fromKeyboard);

  // GtkStatusView::Target: the worker's operations, carried out on this thread.
  void ShowStatusText(const std::string& text) override;
  void ShowProgressRange(std::int32_t total) override;
  void ShowProgressPos(std::int32_t pos) override;
  void ShowProgressPulse() override;
  void HandleCloseRequest() override;
  void ShowProgramMessage(const std::string& text) override;

  static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
  static gboolean OnButtonPress(GtkWidget* widget, GdkEventButton* event, gpointer self);
  static gboolean OnDeleteEvent(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void OnAboutItem(GtkMenuItem* item, gpointer self);

  WorkerProc worker_;
  SegmentedProgressBar progressBar_;  // control 1001
  StatusLabel statusLabel_;           // control 1000
  GObjectPtr<GdkPixbuf> icon_;
  std::shared_ptr<GtkStatusView> view_;  // shared with the worker, which may outlive the window
  GtkWidget* window_ = nullptr;          // owned; exists during DoModal only
  GtkWidget* systemMenu_ = nullptr;      // owned with the window
  GMainLoop* loop_ = nullptr;            // the modal run, while it runs
  bool ended_ = false;
  int result_ = kResultCancel;
};

}  // namespace app
