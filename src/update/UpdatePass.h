// The update pass: brings every file that the update server's manifest lists up to date.
#pragma once

#include "platform/StatusView.h"

namespace update {

// Runs once per start on the startup worker, after EnterModuleDir. Absorbs every failure of its
// own; returns 0 in every case.
int RunUpdatePass(platform::StatusView& view);

}  // namespace update
