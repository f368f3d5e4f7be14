#include "platform/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/FileSystem.h"

namespace platform {

InstallationLock::~InstallationLock() { Release(); }

bool InstallationLock::Acquire(const std::string& path, std::int64_t waitMilliseconds) {
  Release();
  // No link is followed: the lock file is ours, and a link planted in its place must not make
  // us create or lock a file elsewhere.
  const std::string native = ToNativePath(path);
  int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A lock file left read-only still locks: flock needs no write access.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) {
    fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) return false;
  // flock, not fcntl locks: an fcntl lock is dropped when any descriptor of the file is closed
  // by this process, and belongs to the process rather than to this object.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  return false;
}

void InstallationLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the only descriptor drops the lock.
  ::close(static_cast<int>(handle_));
  handle_ = kNoHandle;
}

}  // namespace platform
