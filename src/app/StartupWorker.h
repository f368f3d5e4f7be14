// Starting the one worker that does the launcher's real work, written once for every form of
// the launcher shell: the GTK window, the Win32 window and the console.
#pragma once

#include <memory>
#include <thread>

#include "update/StartupSequence.h"
#include "update/StatusView.h"

namespace app {

// The worker's procedure: update::StartupThreadProc, or a test's own.
using WorkerProc = unsigned (*)(update::StartupContext* context);

// Starts `worker` at once on a thread of its own, with `view` and `message` as its context.
// The thread holds `owner`, which keeps both alive, until the worker returns, so a window may
// go before its worker does. Throws std::system_error when no thread can be started.
std::thread StartWorker(WorkerProc worker, std::shared_ptr<void> owner, update::StatusView& view,
                        update::ProgramMessage& message);

// The GTK window's form: the worker runs detached, and nothing joins, stops or waits for it
// (the Win32 window owns and joins its worker: see app/win32/LauncherDialog.h). A thread that
// cannot be started is not reported: the window stays until the user closes it.
void StartDetachedWorker(WorkerProc worker, std::shared_ptr<void> owner, update::StatusView& view,
                         update::ProgramMessage& message);

}  // namespace app
