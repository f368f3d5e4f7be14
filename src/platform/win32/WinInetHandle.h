// Owner of one WinINet handle (session or request), closed when the owner goes.
#pragma once

#include <windows.h>
#include <wininet.h>

namespace platform {

class WinInetHandle {
 public:
  explicit WinInetHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  WinInetHandle(const WinInetHandle&) = delete;
  WinInetHandle& operator=(const WinInetHandle&) = delete;
  ~WinInetHandle() {
    if (handle_ != nullptr) ::InternetCloseHandle(handle_);
  }

  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  HINTERNET handle_;
};

}  // namespace platform
