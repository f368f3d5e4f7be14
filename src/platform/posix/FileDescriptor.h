// Owner of a POSIX file descriptor: closed on every path out of the scope that opened it.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "platform/FaultInjection.h"

namespace platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      Drop();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Drop(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // True when there was nothing to close or the close succeeded: for a written file, whose
  // close may be the first to report that its bytes did not reach the disk.
  bool Close() {
    if (fd_ < 0) return true;
    if (faults::Injected(faults::Call::Close)) {
      // As a failed close(2) does, the descriptor goes all the same.
      const int reason = errno;
      ::close(std::exchange(fd_, -1));
      errno = reason;
      return false;
    }
    return ::close(std::exchange(fd_, -1)) == 0;
  }

 private:
  // A close nobody asks about (a file read, or one given up on): never a test's failure.
  void Drop() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  int fd_;
};

// The descriptor under a stream the file layer opened.
inline int DescriptorOfStream(std::FILE* file) {
#ifdef MEROVEL_FAULT_INJECTION
  return faults::DescriptorOf(file);
#else
  return ::fileno(file);
#endif
}

}  // namespace platform
