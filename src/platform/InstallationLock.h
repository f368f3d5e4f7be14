// One update pass per installation at a time.
//
// Two launchers started in one folder (a double click, a second shortcut) would otherwise walk
// the same file list together: both download into the one temporary file and replace the same
// targets, so each can install the other's half-written download. The lock is an advisory lock
// on a file in `data/`, which the system drops when its holder exits however it exits, so a
// killed launcher never blocks the next start. The lock file itself is left in place: removing
// it would let a third launcher lock a fresh file while the second still holds the old one.
//
// The handle is not inherited by programs the holder starts.
// One thread uses an object; different objects (and processes) contend for the same file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class InstallationLock {
 public:
  InstallationLock() = default;
  InstallationLock(const InstallationLock&) = delete;
  InstallationLock& operator=(const InstallationLock&) = delete;
  // Releases the lock when held.
  ~InstallationLock();

  // Why the latest Acquire gave false.
  enum class Failure {
    None,
    Busy,        // another holder kept it for the whole wait
    NotAFile,    // a link, folder, FIFO or device stands at the name; it was not opened
    CannotOpen,  // the system refused the file (the reason is left for LastErrorText)
  };

  // Takes the exclusive lock on `path` (the file is created when missing), waiting while another
  // holder has it, at most `waitMilliseconds`. Only a regular file standing at the name itself
  // is locked: a link there is never followed and nothing else is opened, so nothing planted in
  // its place can make the launcher wait or lock a file elsewhere. True when held; false when
  // the file cannot be opened or the wait ran out (LastFailure says which).
  bool Acquire(const std::string& path, std::int64_t waitMilliseconds);

  bool Held() const { return handle_ != kNoHandle; }
  Failure LastFailure() const { return failure_; }

  // Gives the lock back; nothing when not held.
  void Release();

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  std::intptr_t handle_ = kNoHandle;  // a descriptor here, a HANDLE on Windows
  Failure failure_ = Failure::None;
};

}  // namespace platform
