#include "app/gtk/GtkStatusView.h"

#include <utility>

namespace app {

// Shared by the waiting worker and the queued source, so that neither depends on the other
// still being there.
struct GtkStatusView::Call {
  explicit Call(std::function<void(Target&)> op) : operation(std::move(op)) {}
  std::function<void(Target&)> operation;
  bool done = false;  // under the view's mutex_
};

struct GtkStatusView::Queued {
  std::shared_ptr<GtkStatusView> view;
  std::shared_ptr<Call> call;
};

std::shared_ptr<GtkStatusView> GtkStatusView::Create(GMainContext* context) {
  return std::shared_ptr<GtkStatusView>(new GtkStatusView(context));
}

GtkStatusView::GtkStatusView(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {}

GtkStatusView::~GtkStatusView() { g_main_context_unref(context_); }

void GtkStatusView::Attach(Target& target) {
  std::lock_guard lock(mutex_);
  target_ = &target;
  gone_ = false;
  alive_ = true;
}

void GtkStatusView::Detach() {
  {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
    gone_ = true;
    alive_ = false;
  }
  changed_.notify_all();
}

void GtkStatusView::SetStatusText(const std::string& text) {
  Deliver([text](Target& target) { target.ShowStatusText(text); });
}

void GtkStatusView::SetProgressRange(std::int32_t total) {
  Deliver([total](Target& target) { target.ShowProgressRange(total); });
}

void GtkStatusView::SetProgressPos(std::int32_t pos) {
  Deliver([pos](Target& target) { target.ShowProgressPos(pos); });
}

void GtkStatusView::PulseProgress() {
  Deliver([](Target& target) { target.ShowProgressPulse(); });
}

void GtkStatusView::RequestClose() {
  Deliver([](Target& target) { target.HandleCloseRequest(); });
}

void GtkStatusView::ShowMessage(const std::string& text) {
  Deliver([text](Target& target) { target.ShowProgramMessage(text); });
}

bool GtkStatusView::IsControlAlive(update::StatusControl /*control*/) const {
  // The label and the bar are created and destroyed together with the window.
  return alive_;
}

void GtkStatusView::Deliver(std::function<void(Target&)> operation) {
  auto call = std::make_shared<Call>(std::move(operation));
  std::unique_lock lock(mutex_);
  if (!alive_) return;

  // An idle source rather than g_main_context_invoke: invoke would run the operation right here
  // on the worker whenever no thread holds the context, such as before the window's loop starts.
  // Idle priority lets painting and input go first, so a worker that updates without pause
  // cannot starve the window.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
  g_source_set_callback(source, &GtkStatusView::Dispatch, new Queued{shared_from_this(), call},
                        [](gpointer data) { delete static_cast<Queued*>(data); });
  g_source_attach(source, context_);
  g_source_unref(source);

  changed_.wait(lock, [&] { return call->done || gone_; });
}

gboolean GtkStatusView::Dispatch(gpointer data) {
  auto* queued = static_cast<Queued*>(data);
  GtkStatusView& view = *queued->view;
  Call& call = *queued->call;
  // target_ changes only on this thread, so it stays valid while the operation runs, even when
  // the operation runs a nested loop (the message box).
  Target* target = view.target_;
  if (target != nullptr) call.operation(*target);
  {
    std::lock_guard lock(view.mutex_);
    call.done = true;
  }
  view.changed_.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace app
