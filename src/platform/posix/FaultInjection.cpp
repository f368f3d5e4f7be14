#include "platform/FaultInjection.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::faults {

namespace {

constexpr std::size_t kCalls = static_cast<std::size_t>(Call::FreeSpace) + 1;

// One lock for the arming and the counts: the download workers and the walk call the layer at
// once, and each call must get its own number.
std::mutex state;
std::uint64_t counts[kCalls] = {};
Call armedCall = Call::Write;
std::uint64_t armedAt = 0;  // 0: nothing armed
int armedError = 0;
std::atomic<bool> fired{false};

// The descriptors under the streams InjectableStream made: stdio cannot tell them.
std::mutex streamsLock;
std::unordered_map<std::FILE*, int> streams;

ssize_t StreamRead(void* cookie, char* buffer, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  for (;;) {
    const ssize_t got = ::read(fd, buffer, size);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// Stdio takes a short count for an error: the whole buffer goes, or the write fails.
ssize_t StreamWrite(void* cookie, const char* data, std::size_t size) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  if (Injected(Call::Write)) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
    done += static_cast<std::size_t>(put);
  }
  return static_cast<ssize_t>(done);
}

int StreamSeek(void* cookie, off64_t* offset, int whence) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  const off64_t at = ::lseek64(fd, *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int StreamClose(void* cookie) {
  const int fd = static_cast<int>(reinterpret_cast<std::intptr_t>(cookie));
  {
    // Before the descriptor is free for another file to take.
    std::lock_guard lock(streamsLock);
    std::erase_if(streams, [fd](const auto& stream) { return stream.second == fd; });
  }
  // The descriptor goes either way, as a failed close(2) leaves it gone.
  if (Injected(Call::Close)) {
    const int reason = errno;
    ::close(fd);
    errno = reason;
    return -1;
  }
  return ::close(fd);
}

}  // namespace

void FailNth(Call call, std::uint64_t nth, int error) {
  std::lock_guard lock(state);
  std::memset(counts, 0, sizeof counts);
  armedCall = call;
  armedAt = nth;
  armedError = error;
  fired = false;
}

void Disarm() {
  std::lock_guard lock(state);
  std::memset(counts, 0, sizeof counts);
  armedAt = 0;
  fired = false;
}

bool Fired() { return fired; }

std::uint64_t Count(Call call) {
  std::lock_guard lock(state);
  return counts[static_cast<std::size_t>(call)];
}

bool Injected(Call call) {
  std::lock_guard lock(state);
  const std::uint64_t number = ++counts[static_cast<std::size_t>(call)];
  if (armedAt == 0 || call != armedCall || number != armedAt) return false;
  fired = true;
  errno = armedError;
  return true;
}

std::FILE* InjectableStream(int fd, const char* mode) {
  const cookie_io_functions_t functions{StreamRead, StreamWrite, StreamSeek, StreamClose};
  std::FILE* stream =
      ::fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)), mode, functions);
  if (stream == nullptr) return nullptr;
  std::lock_guard lock(streamsLock);
  streams[stream] = fd;
  return stream;
}

int DescriptorOf(std::FILE* file) {
  {
    std::lock_guard lock(streamsLock);
    if (const auto found = streams.find(file); found != streams.end()) return found->second;
  }
  return ::fileno(file);
}

}  // namespace platform::faults
