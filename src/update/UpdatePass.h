// The update pass: brings every file that the update server's manifest lists up to date.
//
// Called on the startup worker (the walking thread), once the program folder is the current
// directory: the launcher's own names (InstallationNames.h) and the manifest's local paths are
// relative to it. The downloads run on workers of the pass's own (DownloadsAhead).
#pragma once

#include <string>

#include "update/PassConfig.h"
#include "update/PassLog.h"
#include "update/StatusView.h"

namespace update {

// The manifest's address on the update server `host` (host[:port]), fetched over `scheme`
// ("http" or "https").
std::string ManifestUrl(const std::string& host, const std::string& scheme = "http");

// Runs the pass that `config` describes for the installation in `programFolder` (ending with a
// separator; it must also be the current directory). Absorbs every failure of its own: a
// failed step leaves the file concerned as it was and the next start tries again, and an
// exception that ends the pass is caught here and logged ("the pass ended early: ..."), so
// nothing reaches the caller. Each outcome goes to `log` when one is given; the log changes
// nothing the pass does.
void RunUpdatePass(const PassConfig& config, const std::string& programFolder, StatusView& view,
                   PassLog* log = nullptr);

}  // namespace update
