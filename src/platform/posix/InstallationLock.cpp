#include "platform/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// Opens the lock file for locking: a regular file at the name itself, created when nothing is
// there. A link is never followed (the lock file is ours, and a link planted in its place must
// not make us create or lock a file elsewhere), and nothing else is opened: a device is not
// touched, and a FIFO must not make the open wait. -1 with errno on failure.
int OpenLockFile(const std::string& native, bool& notAFile) {
  notAFile = false;
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    notAFile = true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | kFlags, 0644);
  // A lock file left read-only still locks: flock needs no write access.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(native.c_str(), O_RDONLY | kFlags);
  if (fd < 0) {
    // Something planted between the check and the open.
    notAFile = errno == ELOOP || errno == EISDIR;
    return -1;
  }
  // Nor a file with another hard link: its other name may lie outside the program folder,
  // and the lock would hold that file too.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
    ::close(fd);
    notAFile = true;
    errno = st.st_nlink > 1 ? EMLINK : EINVAL;
    return -1;
  }
  return fd;
}

}  // namespace

InstallationLock::~InstallationLock() { Release(); }

bool InstallationLock::Acquire(const std::string& path, std::int64_t waitMilliseconds) {
  Release();
  bool notAFile = false;
  const int fd = OpenLockFile(ToNativePath(path), notAFile);
  if (fd < 0) {
    failure_ = notAFile ? Failure::NotAFile : Failure::CannotOpen;
    return false;
  }
  // flock, not fcntl locks: an fcntl lock is dropped when any descriptor of the file is closed
  // by this process, and belongs to the process rather than to this object.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      failure_ = Failure::None;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int reason = errno;
      ::close(fd);
      errno = reason;
      failure_ = Failure::CannotOpen;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  failure_ = Failure::Busy;
  return false;
}

void InstallationLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the only descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
