#include "app/StartupWorker.h"

#include <system_error>
#include <utility>

namespace app {

namespace {

// What the worker's thread holds for as long as it runs.
struct WorkerContext {
  std::shared_ptr<void> owner;
  update::StartupContext context;
};

}  // namespace

std::thread StartWorker(WorkerProc worker, std::shared_ptr<void> owner, update::StatusView& view,
                        update::ProgramMessage& message) {
  auto held = std::make_shared<WorkerContext>(WorkerContext{std::move(owner), {view, message}});
  return std::thread([worker, held] { worker(&held->context); });
}

void StartDetachedWorker(WorkerProc worker, std::shared_ptr<void> owner, update::StatusView& view,
                         update::ProgramMessage& message) {
  try {
    StartWorker(worker, std::move(owner), view, message).detach();
  } catch (const std::system_error&) {
    // Not reported: see the header.
  }
}

}  // namespace app
