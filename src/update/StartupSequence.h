// The startup sequence: everything the launcher does once its window exists. It runs on one
// worker thread that nothing joins, stops or waits for; its last act is the close request.
#pragma once

#include "update/PassConfig.h"
#include "update/StatusView.h"

namespace update {

// What the worker is given to show its work: a status view and the missing-program message,
// the launcher window's or the console's. Both must stay callable for as long as the worker
// may run (the window layer keeps them safe after the window is gone).
struct StartupContext {
  StatusView& view;
  ProgramMessage& message;
};

// Enters the program folder, shows the first status text, runs the update pass `config`
// describes, shows the second text and launches the main program, which ends with the close
// request.
void RunStartup(StartupContext& context, const StartupConfig& config);

// The same with the configuration built into the launcher: the top, where the built-in values
// are read (BuiltInConfig).
void RunStartup(StartupContext& context);

// The worker's procedure: RunStartup on `context`; returns 0.
unsigned StartupThreadProc(StartupContext* context);

}  // namespace update
