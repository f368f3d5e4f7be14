/*
 * Unbuffered file input and output over one POSIX descriptor, with failures of the system calls
 * thrown as CFileException carrying the errno value and the path. Open puts a descriptor in fd_
 * only once it has passed the checks; reading, writing, seeking and asking the length throw EBADF
 * while fd_ is -1. Close is the way to learn of a failed close, since the destructor drops that
 * result.
 */
#include "platform/CFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"

namespace platform {

std::string CFileException::Describe() const {
  std::string text = path_.empty() ? std::string("(no file)") : path_;
  text += ": ";
  text += osError_ != 0 ? std::strerror(osError_) : "file error";
  return text;
}

namespace {

[[noreturn]] void ThrowFileError(int error, const std::string& path) {
  throw CFileException(CFileException::CauseFromErrno(error), error, path);
}

}  // namespace

CFile::CFile(const std::string& path, OpenMode mode) { Open(path, mode); }

CFile::~CFile() {
  if (fd_ >= 0) ::close(fd_);
}

void CFile::Open(const std::string& path, OpenMode mode) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Stored before the open, so that an exception from a failed open names this file.
  path_ = AbsolutePath(path);
  // A written file is never reached through a symbolic link in its own place: a link planted
  // where the output goes must not redirect the write to a file elsewhere. Links among the
  // folders on the way are followed. The open never waits, and a FIFO or socket, whose reads
  // and writes could, is refused like a folder.
  int flags = O_RDONLY;
  if (mode == modeCreateWrite) flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  if (mode == modeCreateNew) flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
  const int fd = ::open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) ThrowFileError(errno, path_);
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  // The error is settled before the descriptor is closed, because close may overwrite errno.
  const int error = !known                                         ? errno
                    : S_ISDIR(st.st_mode)                          ? EISDIR
                    : S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? EINVAL
                                                                   : 0;
  if (error != 0) {
    ::close(fd);
    ThrowFileError(error, path_);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Taken over last: a refused file leaves the object closed, with nothing for the destructor to
  // release.
  fd_ = fd;
}

// Loops over short reads, so a result below `count` means the end of the file: asking for 100
// bytes with 30 left returns 30, and the next call 0.
std::size_t CFile::Read(void* buffer, std::size_t count) {
  if (fd_ < 0) ThrowFileError(EBADF, path_);
  auto* out = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::read(fd_, out + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowFileError(errno, path_);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

void CFile::Write(const void* buffer, std::size_t count) {
  if (fd_ < 0) ThrowFileError(EBADF, path_);
  const auto* in = static_cast<const char*>(buffer);
  while (count > 0) {
    if (faults::Injected(faults::Call::Write)) ThrowFileError(errno, path_);
    const ssize_t put = ::write(fd_, in, count);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) ThrowFileError(errno, path_);
    // No progress without an error would repeat for ever, so it is reported as a full disk.
    if (put == 0) ThrowFileError(ENOSPC, path_);
    in += put;
    count -= static_cast<std::size_t>(put);
  }
}

std::uint64_t CFile::SeekFromStart(std::uint64_t offset) {
  if (fd_ < 0) ThrowFileError(EBADF, path_);
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET);
  if (at < 0) ThrowFileError(errno, path_);
  return static_cast<std::uint64_t>(at);
}

std::uint64_t CFile::GetLength() const {
  if (fd_ < 0) ThrowFileError(EBADF, path_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) ThrowFileError(errno, path_);
  return static_cast<std::uint64_t>(st.st_size);
}

// A second call does nothing. fd_ is cleared before the close, so that after a throw the
// destructor cannot close a number that another open may have been given.
void CFile::Close() {
  if (fd_ < 0) return;
  const int fd = fd_;
  fd_ = -1;
  if (faults::Injected(faults::Call::Close)) {
    const int reason = errno;
    ::close(fd);
    ThrowFileError(reason, path_);
  }
  // Linux has released the descriptor even when close reports EINTR, so it is neither retried nor
  // an error.
  if (::close(fd) != 0 && errno != EINTR) ThrowFileError(errno, path_);
}

}  // namespace platform
