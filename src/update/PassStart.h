// The start of an update pass, before anything is fetched: the log's and the lock's names made
// fit for the launcher's own files, the installation's lock taken, and the pass's first lines.
//
// Threads: the startup worker only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/InstallationLock.h"
#include "update/PassLog.h"

namespace update {

// Clears what was planted at the log's and the lock's names (PlantedObjects.h), takes `lock`
// on the lock file, waiting at most `waitMilliseconds` for another launcher's pass, then logs
// the start for `manifestUrl`, each object cleared, and, without the lock, its real cause.
// True when the lock is held.
bool BeginPass(platform::InstallationLock& lock, const std::string& manifestUrl,
               std::int64_t waitMilliseconds, PassLog& log);

}  // namespace update
