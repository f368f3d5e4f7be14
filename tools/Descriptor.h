// A file descriptor with one owner, closed when the owner lets it go.
#pragma once

#include <unistd.h>

namespace release_tool {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  // Hands the descriptor on: the caller closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now, so that a failing close (a full disk on some file systems) is seen.
  bool Close() { return ::close(release()) == 0; }

 private:
  int fd_;
};

}  // namespace release_tool
