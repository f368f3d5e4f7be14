#include "platform/InstallationLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/FileSystem.h"
#include "platform/posix/FileDescriptor.h"

namespace platform {

namespace {

// Opens the lock file for locking: a regular file at the name itself, created when nothing is
// there. A link is never followed (the lock file is ours, and a link planted in its place must
// not make us create or lock a file elsewhere), and nothing else is opened: a device is not
// touched, and a FIFO must not make the open wait. None held, with errno, on failure.
FileDescriptor OpenLockFile(const std::string& native, bool& notAFile) {
  notAFile = false;
  struct stat st {};
  if (::lstat(native.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    notAFile = true;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return FileDescriptor(-1);
  }
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  FileDescriptor fd(::open(native.c_str(), O_RDWR | O_CREAT | kFlags, 0644));
  // A lock file left read-only still locks: flock needs no write access.
  if (!fd.valid() && (errno == EACCES || errno == EROFS)) {
    fd = FileDescriptor(::open(native.c_str(), O_RDONLY | kFlags));
  }
  if (!fd.valid()) {
    // Something planted between the check and the open.
    notAFile = errno == ELOOP || errno == EISDIR;
    return fd;
  }
  // Nor a file with another hard link: its other name may lie outside the program folder,
  // and the lock would hold that file too.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) {
    fd = FileDescriptor(-1);
    notAFile = true;
    errno = st.st_nlink > 1 ? EMLINK : EINVAL;
  }
  return fd;
}

}  // namespace

InstallationLock::~InstallationLock() { Release(); }

bool InstallationLock::Acquire(const std::string& path, std::int64_t waitMilliseconds) {
  Release();
  bool notAFile = false;
  FileDescriptor fd = OpenLockFile(ToNativePath(path), notAFile);
  if (!fd.valid()) {
    failure_ = notAFile ? Failure::NotAFile : Failure::CannotOpen;
    return false;
  }
  // flock, not fcntl locks: an fcntl lock is dropped when any descriptor of the file is closed
  // by this process, and belongs to the process rather than to this object.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  for (;;) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      handle_ = fd.release();
      failure_ = Failure::None;
      return true;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int reason = errno;
      fd = FileDescriptor(-1);
      errno = reason;
      failure_ = Failure::CannotOpen;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  failure_ = Failure::Busy;
  return false;
}

void InstallationLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the only descriptor drops the lock.
  const FileDescriptor held(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

}  // namespace platform
