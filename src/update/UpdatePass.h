// The update pass: brings every file that the update server's manifest lists up to date.
//
// Called on the startup worker only, after EnterModuleDir has made the program folder the
// current directory: the stored manifest "data\main.htm", the download "data\data_tmp.dat" and
// the manifest's local paths are relative to it.
#pragma once

#include <string>

#include "app/StatusView.h"
#include "update/DigestCache.h"
#include "update/PassLog.h"

namespace update {

// The manifest's address on the update server `host` (host[:port]), fetched over `scheme`
// ("http" or "https").
std::string ManifestUrl(const std::string& host, const std::string& scheme = "http");

// Runs the pass against the built-in update host for the program folder. Absorbs every failure
// of its own: a failed step leaves the file concerned as it was and the next start tries again.
// Returns 0 in every case. Each outcome goes to `log` when one is given; the log changes
// nothing the pass does.
int RunUpdatePass(app::StatusView& view, PassLog* log = nullptr);

// The same against `manifestUrl`, for the installation in `programFolder` (ending with a
// separator; it must also be the current directory). `schedule` says when the pass reads
// every file whatever the digest cache holds (DigestCache.h).
int RunUpdatePassFrom(const std::string& manifestUrl, const std::string& programFolder,
                      app::StatusView& view, PassLog* log = nullptr,
                      const VerificationSchedule& schedule = {});

}  // namespace update
