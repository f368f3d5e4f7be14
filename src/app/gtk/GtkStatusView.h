// The status view of the launcher window: carries the worker's updates to the window's thread.
//
// Each operation is queued on the GLib main context that the window's thread runs, and the
// worker waits until the window's thread has carried it out, so updates take effect one by one
// in call order, also while a nested modal loop (the About box) runs. The window's thread never
// waits for the worker.
//
// The launcher does not hold its window open for the worker: once the window has detached
// itself (Detach), every operation returns at once without touching the window, an operation
// that was waiting is released, and IsControlAlive gives false. The view is shared between
// the window and the worker (std::shared_ptr), so it outlives whichever of the two ends last.
#pragma once

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "update/StatusView.h"

namespace app {

class GtkStatusView : public update::StatusView,
                      public update::ProgramMessage,
                      public std::enable_shared_from_this<GtkStatusView> {
 public:
  // The window's side. Every call comes on the window's thread, one at a time.
  class Target {
   public:
    virtual ~Target() = default;
    virtual void ShowStatusText(const std::string& text) = 0;
    virtual void ShowProgressRange(std::int32_t total) = 0;
    virtual void ShowProgressPos(std::int32_t pos) = 0;
    virtual void ShowProgressPulse() = 0;
    // Handles the close request (ends the window's modal run); returns once handled.
    virtual void HandleCloseRequest() = 0;
    // Shows the message modally; returns once it has been dismissed.
    virtual void ShowProgramMessage(const std::string& text) = 0;
  };

  // `context`: the main context the window's thread runs (null: the global default one).
  // Until Attach, the controls count as never created: operations return at once.
  static std::shared_ptr<GtkStatusView> Create(GMainContext* context = nullptr);
  ~GtkStatusView() override;

  // Window's thread. `target` must stay valid until Detach.
  void Attach(Target& target);
  // Window's thread, before the controls are destroyed. Releases a waiting worker; every
  // operation from now on returns at once. Idempotent.
  void Detach();

  // Worker thread, never the window's own (it would wait for itself). Each returns once the
  // window's thread has carried it out, or at once when the window is gone or not yet there.
  void SetStatusText(const std::string& text) override;
  void SetProgressRange(std::int32_t total) override;
  void SetProgressPos(std::int32_t pos) override;
  void PulseProgress() override;
  void RequestClose() override;
  void ShowMessage(const std::string& text) override;
  // Any thread; never waits for the window's thread.
  bool IsControlAlive(update::StatusControl control) const override;

 private:
  struct Call;    // one operation, shared by the waiting worker and the queued source
  struct Queued;  // what the queued source holds

  explicit GtkStatusView(GMainContext* context);
  // Queues `operation` for the window's thread and waits until it has run or the window is gone.
  void Deliver(std::function<void(Target&)> operation);
  static gboolean Dispatch(gpointer data);

  GMainContext* context_;  // referenced; where the window's thread takes its work
  std::mutex mutex_;
  std::condition_variable changed_;  // a call finished, or the window went
  Target* target_ = nullptr;         // window's thread only; null before Attach, after Detach
  bool gone_ = false;                // under mutex_: Detach has run
  std::atomic<bool> alive_{false};   // the controls exist (Attach..Detach)
};

}  // namespace app
