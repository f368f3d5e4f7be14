#include "update/PassStart.h"

#include <utility>
#include <vector>

#include "manifest/InstallationNames.h"
#include "update/PlantedObjects.h"

namespace update {

namespace {

// Why the lock could not be taken, in the log's words; right after Acquire, while the
// system's reason is still the latest one.
std::string LockFailure(const platform::InstallationLock& lock) {
  using Failure = platform::InstallationLock::Failure;
  switch (lock.LastFailure()) {
    case Failure::Busy: return "another launcher's pass still runs";
    case Failure::NotAFile:
      return DescribeObject(platform::ObjectAt(names::kLockFile)) + " stands in its place";
    case Failure::CannotOpen: return platform::LastErrorText();
    case Failure::None: break;
  }
  return "no reason given";
}

}  // namespace

bool BeginPass(platform::InstallationLock& lock, const PassConfig& config, PassLog& log) {
  // Cleared before the wait for the lock: a launcher makes only regular files under these
  // names, so nothing else there can be another launcher's, and until it is gone the log loses
  // its lines and no launcher takes the lock.
  std::vector<std::string> notes;
  for (const char* name : {names::kLogFile, names::kOldLogFile, names::kLockFile}) {
    std::string note = ClearPlantedObject(name);
    if (!note.empty()) notes.push_back(std::move(note));
  }
  const bool locked = lock.Acquire(names::kLockFile, config.otherPassWaitMs);
  const std::string failure = locked ? std::string() : LockFailure(lock);
  log.Started(config.manifestUrl, config.launcherVersion);
  for (const std::string& note : notes) log.Note(note);
  if (!locked) {
    log.Note(std::string(names::kLockFile) + " cannot be taken (" + failure + "): no pass");
  }
  return locked;
}

}  // namespace update
