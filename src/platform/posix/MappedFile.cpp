#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

#include "platform/FaultInjection.h"
#include "platform/FileSystem.h"
#include "platform/posix/FileDescriptor.h"

namespace platform {

namespace {

std::string ErrnoText(const char* step) { return std::string(step) + ": " + LastErrorText(); }

// Where a fault on this thread's mappings returns to, while AccessMappings runs a work.
thread_local sigjmp_buf* tReturnFromFault = nullptr;
struct sigaction gPreviousBusHandler {};

// A page past its file's end is reported as SIGBUS on the thread that touched it. Any other
// SIGBUS (on a thread outside AccessMappings, or sent by another process) is handled as before
// this handler was set: by the handler there was, or by ending the process.
void OnBusError(int signal, siginfo_t* info, void* context) {
  if (sigjmp_buf* const jump = tReturnFromFault; jump != nullptr) siglongjmp(*jump, 1);
  const struct sigaction& previous = gPreviousBusHandler;
  if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    // Delivered again as soon as this handler returns, to the default action.
    ::signal(SIGBUS, SIG_DFL);
    ::raise(SIGBUS);
  }
}

void SetBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPreviousBusHandler);
  });
}

}  // namespace

bool AccessMappings(void (*work)(void*), void* context) {
  SetBusHandler();
  sigjmp_buf jump;
  sigjmp_buf* const outer = tReturnFromFault;
  // The signal mask is saved too: the jump leaves the handler with SIGBUS blocked otherwise.
  if (sigsetjmp(jump, 1) != 0) {
    tReturnFromFault = outer;
    return false;
  }
  tReturnFromFault = &jump;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  work(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tReturnFromFault = outer;
  return true;
}

MappedFile::~MappedFile() { Release(); }

// Can run repeatedly: the resets at the end leave nothing to unmap or close twice.
void MappedFile::Release() {
  if (data_ != nullptr) ::munmap(data_, static_cast<std::size_t>(size_));
  if (file_ >= 0) ::close(static_cast<int>(file_));
  data_ = nullptr;
  size_ = 0;
  writable_ = false;
  file_ = -1;
}

bool MappedFile::OpenRead(const std::string& path, std::string& reason) {
  Release();
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  FileDescriptor fd(::open(ToNativePath(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return reason = ErrnoText("cannot open"), false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return reason = ErrnoText("cannot read its size"), false;
  if (!S_ISREG(st.st_mode)) return reason = "not a regular file", false;
  // Matters where size_t has 32 bits: a 5 GiB length would be cut to 1 GiB by the casts below.
  if (static_cast<std::uint64_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
    return reason = "too large to map", false;
  }
  // mmap rejects a length of zero, so an empty file succeeds with a null data_, a size_ of 0 and
  // an open descriptor.
  if (st.st_size > 0) {
    void* at =
        ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (at == MAP_FAILED) return reason = ErrnoText("cannot map"), false;
    data_ = static_cast<unsigned char*>(at);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // A patch's matches jump about the old file: no read-ahead of the whole thing.
    ::madvise(at, static_cast<std::size_t>(size_), MADV_NORMAL);
  }
  file_ = fd.release();
  return true;
}

bool MappedFile::Create(const std::string& path, std::uint64_t size, std::string& reason) {
  Release();
  // The size must fit both size_t for mmap and the signed off_t for posix_fallocate.
  if (size > std::numeric_limits<std::size_t>::max() ||
      size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return reason = "too large to map", false;
  }
  FileDescriptor fd(::open(ToNativePath(path).c_str(),
                           O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return reason = ErrnoText("cannot create"), false;
  if (size > 0) {
    // Every block claimed now: a full disk shows here, never as a fault in a write below.
    if (const int failed = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(size)); failed != 0) {
      // posix_fallocate returns its error instead of setting errno, which the message is built
      // from.
      errno = failed;
      return reason = ErrnoText("no room for the file"), false;
    }
    void* at = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED,
                      fd.get(), 0);
    if (at == MAP_FAILED) return reason = ErrnoText("cannot map"), false;
    data_ = static_cast<unsigned char*>(at);
    size_ = size;
  }
  writable_ = true;
  file_ = fd.release();
  return true;
}

bool MappedFile::Close(std::string& reason) {
  bool ok = true;
  if (writable_ && data_ != nullptr &&
      (faults::Injected(faults::Call::Write) ||
       ::msync(data_, static_cast<std::size_t>(size_), MS_ASYNC) != 0)) {
    reason = ErrnoText("cannot write the mapped file");
    ok = false;
  }
  if (data_ != nullptr) ::munmap(data_, static_cast<std::size_t>(size_));
  data_ = nullptr;
  if (file_ >= 0) {
    FileDescriptor fd(static_cast<int>(std::exchange(file_, -1)));
    if (!fd.Close() && ok) {
      reason = ErrnoText("cannot close");
      ok = false;
    }
  }
  Release();
  return ok;
}

}  // namespace platform
